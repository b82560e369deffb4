#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace qm::platform {
namespace {

Fd locked(int fd) {
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  Fd held(fd);
  while (::flock(held.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
  return held;
}

}  // namespace

FileLock FileLock::of_file(const std::filesystem::path& file) {
  return FileLock(locked(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600)));
}

FileLock FileLock::of_folder(const std::filesystem::path& folder) {
  return FileLock(locked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

}  // namespace qm::platform
