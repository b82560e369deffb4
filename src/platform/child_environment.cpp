/*
 * Builds the "NAME=value" list for a child process by filtering the program's own environment and
 * appending the caller's changes. Names given to keep_from_children sit in one process-wide list
 * behind a mutex, so a name has to be registered before the call that should omit it. PATH is held
 * back from the copy and added last, in its absolute form.
 */
#include "platform/child_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/program_lookup.hpp"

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

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  const auto changed = [&changes](std::string_view name) {
    return std::any_of(changes.begin(), changes.end(), [name](const EnvChange& c) { return c.first == name; });
  };
  // A changed name is dropped even when it is being removed, so the later loop only has to add:
  // with changes A=1 and B removed, inherited A=0 and B=2 both go and A=1 alone is appended.
  const auto left_out = [&](std::string_view name) {
    return name == "PATH" || changed(name) || std::find(k.names.begin(), k.names.end(), name) != k.names.end() ||
           std::find(kGitRepositoryVariables.begin(), kGitRepositoryVariables.end(), name) !=
               kGitRepositoryVariables.end();
  };
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (!left_out(entry.substr(0, entry.find('=')))) entries.emplace_back(entry);
  }
  // Also when PATH is unset: a shell's own default may hold the current folder.
  const char* own_path = std::getenv("PATH");
  std::string path(own_path ? std::string_view(own_path) : kDefaultSearchPath);
  for (const auto& [name, value] : changes) {
    // Removing PATH means the default search path, so the child still gets a PATH entry.
    if (name == "PATH") path = value.value_or(std::string(kDefaultSearchPath));
    else if (value) entries.push_back(name + "=" + *value);
  }
  entries.push_back("PATH=" + absolute_search_path(path));
  return entries;
}

}  // namespace qm::platform
