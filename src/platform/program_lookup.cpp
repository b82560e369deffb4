#include "platform/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qm::platform {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path_of(const std::vector<std::string>& environment) {
  std::string path(kDefaultSearchPath);
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) path = entry.substr(5);
  }
  return path;
}

std::optional<std::string> find_program(const std::string& name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  for (;;) {
    const std::size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (folder.starts_with('/')) {
      std::string full(folder);
      if (!full.ends_with('/')) full += '/';
      full += name;
      if (is_executable_file(full)) return full;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::string_view(path) : kDefaultSearchPath);
}

}  // namespace qm::platform
