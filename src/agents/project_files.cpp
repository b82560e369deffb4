#include "agents/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/command_error.hpp"
#include "filesystem/bounded_read.hpp"

namespace qm::agents {

namespace {

[[noreturn]] void fail(int error) { throw CommandError(filesystem::system_error_text(error)); }

}  // namespace

bool name_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void write_project_file(const std::filesystem::path& file, std::string_view content, const std::string& shown,
                        WriteMode mode) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  flags |= mode == WriteMode::CreateOnly ? O_EXCL : O_TRUNC;
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ELOOP && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw CommandError("Refusing to write " + shown + ": it is a symbolic link");
    }
    fail(error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  if (!S_ISREG(st.st_mode)) {
    // O_TRUNC leaves FIFOs and devices alone, but writing into one is not a file write.
    ::close(fd);
    throw CommandError("Refusing to write " + shown + ": it is not a regular file");
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail(errno);
}

}  // namespace qm::agents
