#include "filesystem/file_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/command_error.hpp"
#include "filesystem/bounded_read.hpp"

namespace qm::filesystem {
namespace {

[[noreturn]] void refuse_with(const RefuseWrite& refuse, NotWritable why, const std::string& path) {
  refuse(why);
  throw CommandError(path + " is not a regular file");  // a refusal that did not throw
}

}  // namespace

RefuseWrite refuse_writing(const std::string& shown) {
  return [shown](NotWritable why) {
    throw CommandError("Refusing to write " + shown + ": " +
                       (why == NotWritable::SymbolicLink ? "it is a symbolic link" : "it is not a regular file"));
  };
}

void write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

platform::Fd open_regular_for_writing(const std::string& path, int flags, mode_t mode, const RefuseWrite& refuse) {
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode));
  struct stat st {};
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      refuse_with(refuse, NotWritable::SymbolicLink, path);
    }
    fail_errno(error);
  }
  if (::fstat(fd.get(), &st) != 0) fail_errno(errno);
  // O_TRUNC leaves FIFOs and devices alone, but writing into one is not a file write.
  if (!S_ISREG(st.st_mode)) refuse_with(refuse, NotWritable::NotRegularFile, path);
  return fd;
}

void write_regular_file(const std::string& path, std::string_view content, mode_t mode, const RefuseWrite& refuse) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) refuse_with(refuse, NotWritable::SymbolicLink, path);
    if (!S_ISREG(st.st_mode)) refuse_with(refuse, NotWritable::NotRegularFile, path);
  } else if (errno != ENOENT) {
    fail_errno(errno);
  }
  platform::Fd fd = open_regular_for_writing(path, 0, mode, refuse);
  if (::ftruncate(fd.get(), 0) != 0) fail_errno(errno);
  write_all(fd.get(), content);
  if (!fd.close()) fail_errno(errno);
}

void replace_through_rename(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  platform::Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail_errno(errno);
  try {
    if (::fchmod(fd.get(), mode) != 0) fail_errno(errno);
    write_all(fd.get(), content);
    if (::fsync(fd.get()) != 0) fail_errno(errno);
    if (!fd.close()) fail_errno(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail_errno(errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace qm::filesystem
