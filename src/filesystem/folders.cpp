#include "filesystem/folders.hpp"

#include <sys/stat.h>

#include <system_error>

namespace qm::filesystem {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RemovedAtEnd::~RemovedAtEnd() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace qm::filesystem
