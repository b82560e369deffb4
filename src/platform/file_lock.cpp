/*
 * Takes exclusive flock locks by opening the file or folder anew and handing the locked descriptor
 * to a FileLock, which releases the lock when it closes it.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace qm::platform {
namespace {

// The descriptor locked, or an empty one when `wait` is false and another holds the lock.
Fd locked(int fd, bool wait = true) {
  // errno still comes from the caller's open, so nothing that may change it can run between that
  // open and this check.
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  Fd held(fd);
  while (::flock(held.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (!wait && errno == EWOULDBLOCK) return {};
    // A signal can end the wait without the lock, so EINTR tries again.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
  return held;
}

int open_lock_file(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}

}  // namespace

FileLock FileLock::of_file(const std::filesystem::path& file) { return FileLock(locked(open_lock_file(file))); }

std::optional<FileLock> FileLock::try_of_file(const std::filesystem::path& file) {
  Fd held = locked(open_lock_file(file), false);
  // Empty means that another holder has the lock; other failures have already thrown.
  if (held.get() < 0) return std::nullopt;
  return FileLock(std::move(held));
}

FileLock FileLock::of_folder(const std::filesystem::path& folder) {
  return FileLock(locked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

}  // namespace qm::platform
