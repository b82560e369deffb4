#include "filesystem/file_writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <random>

#include "core/command_error.hpp"
#include "filesystem/bounded_read.hpp"

namespace qm::filesystem {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".quillmoor-tmp-";
constexpr std::size_t kSuffixLength = 6;
// Of the file's name, so much goes into its temporary's name (a name has at most 255 bytes).
constexpr std::size_t kNameRoom = 200;
// An empty temporary this young may be one whose writer has made it and not yet locked it.
constexpr std::time_t kFreshSeconds = 2;

[[noreturn]] void refuse_with(const RefuseWrite& refuse, NotWritable why, const std::string& path) {
  if (refuse) refuse(why);
  throw CommandError(path + " is not a regular file");  // no refusal, or one that did not throw
}

[[noreturn]] void fail_for(const std::string& shown, int error) {
  throw CommandError(shown + ": " + system_error_text(error));
}

// 0 for a call that succeeded, else its errno.
int failed(int rc) { return rc == 0 ? 0 : errno; }

// 0, or the errno of the first write that failed.
int write_fully(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string temporary_name(const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out = "." + name.substr(0, kNameRoom) + std::string(kTemporaryMark);
  for (std::size_t i = 0; i < kSuffixLength; ++i) out += kLetters[random() % (sizeof kLetters - 1)];
  return out;
}

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A stale temporary: a regular file that nobody holds locked, and not one just made.
bool is_stale(int folder, const char* name) {
  platform::Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is at work
  if (st.st_size == 0 && std::time(nullptr) - st.st_mtime < kFreshSeconds) return false;
  struct stat named {};
  // Still the file that was looked at.
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

void sync_folder(const fs::path& folder, const std::string& shown) {
  platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) fail_for(shown, errno);
}

// Opens `path` for writing with `flags`: never through a symbolic link in the last component,
// never blocking on a FIFO, and only when what was opened is a regular file. A refused name goes
// to `refuse`; other failures answer their errno (0 on success).
int open_writable(const std::string& path, int flags, mode_t mode, const RefuseWrite& refuse, platform::Fd& out) {
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode));
  struct stat st {};
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      refuse_with(refuse, NotWritable::SymbolicLink, path);
    }
    // A FIFO without a reader answers ENXIO to a non-blocking open.
    if (error == ENXIO && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      refuse_with(refuse, NotWritable::NotRegularFile, path);
    }
    return error;
  }
  if (::fstat(fd.get(), &st) != 0) return errno;
  // O_TRUNC leaves FIFOs and devices alone, but writing into one is not a file write.
  if (!S_ISREG(st.st_mode)) refuse_with(refuse, NotWritable::NotRegularFile, path);
  out = std::move(fd);
  return 0;
}

// A folder where no file of ours can be made: one the user may not write, or a read-only one.
bool cannot_make_files_in(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Writes the text over the file that is there, keeping its links, mode and owner. The space is
// taken first, so a full disk or quota fails before a byte of the old text changes; then the text
// goes over the old one from the start, the file is cut to the text's length and synced. What
// cannot be kept is the old text under a crash mid-write: the file then holds the start of the
// new text and the rest of the old one.
void write_in_place(const fs::path& path, std::string_view content, const WholeWrite& how) {
  platform::Fd fd;
  if (const int error = open_writable(path.string(), 0, 0, how.refuse, fd)) fail_for(how.shown, error);
  const auto length = static_cast<off_t>(content.size());
  if (length > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    fail_for(how.shown, errno);
  }
  int error = write_fully(fd.get(), content);
  if (!error) error = failed(::ftruncate(fd.get(), length));
  if (!error) error = failed(::fsync(fd.get()));
  if (error) fail_for(how.shown, error);
}

}  // namespace

RefuseWrite refuse_writing(const std::string& shown) {
  return [shown](NotWritable why) {
    throw CommandError("Refusing to write " + shown + ": " +
                       (why == NotWritable::SymbolicLink ? "it is a symbolic link" : "it is not a regular file"));
  };
}

void write_all(int fd, std::string_view content) {
  if (const int error = write_fully(fd, content)) fail_errno(error);
}

platform::Fd open_regular_for_writing(const std::string& path, int flags, mode_t mode, const RefuseWrite& refuse) {
  platform::Fd fd;
  if (const int error = open_writable(path, O_CREAT | flags, mode, refuse, fd)) fail_errno(error);
  return fd;
}

void replace_whole_file(const fs::path& path, std::string_view content, const WholeWrite& how) {
  struct stat old {};
  bool there = false;
  if (::lstat(path.c_str(), &old) == 0) {
    if (how.refuse && S_ISLNK(old.st_mode)) refuse_with(how.refuse, NotWritable::SymbolicLink, how.shown);
    if (how.refuse && !S_ISREG(old.st_mode)) refuse_with(how.refuse, NotWritable::NotRegularFile, how.shown);
    there = S_ISREG(old.st_mode);
    // A file we may not write stays refused, though its folder would let us replace it.
    if (there && !how.exact_mode && ::access(path.c_str(), W_OK) != 0) fail_for(how.shown, errno);
  } else if (errno != ENOENT) {
    fail_for(how.shown, errno);
  }

  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  remove_stale_temporaries(folder);
  // A rename would split the file from its other names.
  const bool in_place_allowed = there && !how.program_file;
  if (in_place_allowed && old.st_nlink > 1) return write_in_place(path, content, how);

  const std::string name = path.filename().string();
  fs::path temporary;
  platform::Fd fd;
  // A file that is there gets its own mode below; until then nobody else may open the new one.
  const mode_t create_mode = there && !how.exact_mode ? 0600 : how.mode;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temporary = folder / temporary_name(name);
    fd = platform::Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             create_mode));
    if (fd.get() >= 0 || errno == EEXIST) continue;
    // A file the user may write in a folder the user may not.
    if (in_place_allowed && cannot_make_files_in(errno)) return write_in_place(path, content, how);
    fail_for(how.shown, errno);
  }
  if (fd.get() < 0) fail_for(how.shown, EEXIST);

  // Held until the rename, so that no other writer takes it for stale; a file system without
  // locks leaves temporaries to be removed by hand.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  int error = 0;
  if (how.exact_mode) {
    error = failed(::fchmod(fd.get(), how.mode));
  } else if (there) {
    error = failed(::fchmod(fd.get(), old.st_mode & 07777));
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);  // allowed to root only; the mode is what matters
    }
  }
  if (!error) error = write_fully(fd.get(), content);
  if (!error) error = failed(::fsync(fd.get()));
  if (!error) error = failed(::rename(temporary.c_str(), path.c_str()));
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail_for(how.shown, error);
  }
  fd.close();
  sync_folder(folder, how.shown);
}

void replace_through_rename(const fs::path& path, std::string_view content, mode_t mode) {
  replace_whole_file(
      path, content,
      WholeWrite{.shown = path.string(), .refuse = {}, .mode = mode, .exact_mode = true, .program_file = true});
}

bool is_temporary_name(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kSuffixLength;
  if (name.size() < 2 + tail || name.front() != '.') return false;
  if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (char c : name.substr(name.size() - kSuffixLength)) {
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

void remove_stale_temporaries(const fs::path& folder) {
  const auto close_folder = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close_folder)> listing(::opendir(folder.c_str()), close_folder);
  if (!listing) return;
  const int fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    if (is_stale(fd, entry->d_name)) ::unlinkat(fd, entry->d_name, 0);
  }
}

std::string file_write_key(const fs::path& file) { return "file-write\x1f" + file.lexically_normal().string(); }

}  // namespace qm::filesystem
