#include "filesystem/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "core/command_error.hpp"
#include "platform/fd.hpp"

namespace qm::filesystem {
namespace {

void require_regular(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) throw CommandError(path + " is not a regular file");
}

void require_size(off_t size, std::size_t max_bytes, const std::string& path) {
  if (size < 0 || static_cast<unsigned long long>(size) > max_bytes) {
    throw CommandError(path + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
}

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

void fail_errno(int error) { throw CommandError(system_error_text(error)); }

std::string read_regular_file(const std::string& path, std::size_t max_bytes, bool follow_links) {
  // Look before opening: opening a device node can have effects of its own.
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) fail_errno(errno);
  require_regular(st, path);
  require_size(st.st_size, max_bytes, path);

  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  platform::Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) fail_errno(errno);
  // The name may have been replaced between the look and the open.
  if (::fstat(fd.get(), &st) != 0) fail_errno(errno);
  require_regular(st, path);
  require_size(st.st_size, max_bytes, path);

  // One byte beyond the size seen, so that a file that grew meanwhile is noticed.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (filled > max_bytes) require_size(static_cast<off_t>(filled), max_bytes, path);
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

}  // namespace qm::filesystem
