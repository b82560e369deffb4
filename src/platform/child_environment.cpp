#include "platform/child_environment.hpp"

#include <algorithm>

extern "C" char** environ;

namespace qm::platform {
namespace {

std::vector<std::string>& kept_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void keep_from_children(std::string_view name) { kept_names().emplace_back(name); }

std::vector<std::string> child_environment() {
  const auto& kept = kept_names();
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) entries.emplace_back(entry);
  }
  return entries;
}

}  // namespace qm::platform
