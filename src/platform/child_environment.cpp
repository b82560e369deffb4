#include "platform/child_environment.hpp"

#include <algorithm>
#include <mutex>

extern "C" char** environ;

namespace qm::platform {
namespace {

struct KeptNames {
  std::mutex mutex;
  std::vector<std::string> names;
};

KeptNames& kept() {
  static KeptNames k;
  return k;
}

}  // namespace

void keep_from_children(std::string_view name) {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  if (std::find(k.names.begin(), k.names.end(), name) == k.names.end()) k.names.emplace_back(name);
}

std::vector<std::string> child_environment() {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(k.names.begin(), k.names.end(), name) == k.names.end()) entries.emplace_back(entry);
  }
  return entries;
}

}  // namespace qm::platform
