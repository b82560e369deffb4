/*
 * Turns program names into paths and cleans search paths, both through one walker whose visitor
 * decides when to stop: cleaning visits every absolute folder, a lookup ends at its first hit.
 */
#include "platform/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qm::platform {
namespace {

// Calls `visit` with each absolute folder of the search path in order, until it answers true.
template <typename Visit>
void for_each_absolute_folder(std::string_view search_path, Visit visit) {
  for (;;) {
    const std::size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (folder.starts_with('/') && visit(folder)) return;
    // The last entry has no colon; going on would remove npos + 1 characters, which wraps to 0,
    // and the same entry would come round forever.
    if (colon == std::string_view::npos) return;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // Folders usually pass the X_OK test too, hence the test for a regular file; stat follows
  // symbolic links.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string absolute_search_path(std::string_view search_path) {
  std::string kept;
  for_each_absolute_folder(search_path, [&kept](std::string_view folder) {
    if (!kept.empty()) kept += ':';
    kept += folder;
    return false;
  });
  // ".:/usr/bin:" gives "/usr/bin"; "bin:" gives kNoSearchPath.
  return kept.empty() ? std::string(kNoSearchPath) : kept;
}

std::string search_path_of(const std::vector<std::string>& environment) {
  std::string path(kDefaultSearchPath);
  for (const std::string& entry : environment) {
    // No break here: the last PATH entry wins.
    if (entry.starts_with("PATH=")) path = entry.substr(5);
  }
  return path;
}

std::optional<std::string> find_program(const std::string& name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string> found;
  for_each_absolute_folder(search_path, [&](std::string_view folder) {
    std::string full(folder);
    if (!full.ends_with('/')) full += '/';
    full += name;
    if (is_executable_file(full)) found = std::move(full);
    return found.has_value();
  });
  return found;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Only an unset PATH gets the default; with an empty one, a name without "/" is not found.
  return find_program(name, path ? std::string_view(path) : kDefaultSearchPath);
}

}  // namespace qm::platform
