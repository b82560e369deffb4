#include "filesystem/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <system_error>

namespace qm::filesystem {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

platform::Fd open_folder(int at, const char* name, int flags) {
  // What the name holds is looked at through the descriptor itself, so the answer is about the
  // entry that was opened, not about what the name holds a moment later.
  platform::Fd entry(::openat(at, name, O_PATH | O_CLOEXEC | flags));
  struct stat st {};
  if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return {};
  }
  platform::Fd fd(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 && errno == EACCES) return entry;
  return fd;
}

RemovedAtEnd::~RemovedAtEnd() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace qm::filesystem
