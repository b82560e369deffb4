#include "filesystem/file_writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <random>

#include "core/command_error.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/folders.hpp"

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

// 0, or the errno of the first write that failed. Writes at `offset`, or at the file's position
// when it is negative.
int write_fully(int fd, std::string_view content, off_t offset = -1) {
  std::size_t done = 0;
  while (done < content.size()) {
    const char* from = content.data() + done;
    const std::size_t left = content.size() - done;
    const ssize_t n = offset < 0 ? ::write(fd, from, left) : ::pwrite(fd, from, left, offset + static_cast<off_t>(done));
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

// A folder opened only to be searched (no read permission) cannot be synced; nothing is lost
// that a plain write would keep.
void sync_folder(int folder, const std::string& shown) {
  if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF) fail_for(shown, errno);
}

// Opens `name` in `folder` for writing with `flags`: never through a symbolic link in the last
// component, never blocking on a FIFO, and only when what was opened is a regular file. A
// refused name goes to `refuse`; other failures answer their errno (0 on success).
int open_writable(int folder, const std::string& name, int flags, mode_t mode, const RefuseWrite& refuse,
                  platform::Fd& out) {
  platform::Fd fd(
      ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode));
  struct stat st {};
  if (fd.get() < 0) {
    const int error = errno;
    const bool looked = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (error == ELOOP && looked && S_ISLNK(st.st_mode)) refuse_with(refuse, NotWritable::SymbolicLink, name);
    // A FIFO without a reader answers ENXIO to a non-blocking open.
    if (error == ENXIO && looked && !S_ISREG(st.st_mode)) refuse_with(refuse, NotWritable::NotRegularFile, name);
    return error;
  }
  if (::fstat(fd.get(), &st) != 0) return errno;
  // O_TRUNC leaves FIFOs and devices alone, but writing into one is not a file write.
  if (!S_ISREG(st.st_mode)) refuse_with(refuse, NotWritable::NotRegularFile, name);
  out = std::move(fd);
  return 0;
}

// A folder where no file of ours can be made: one the user may not write, or a read-only one.
bool cannot_make_files_in(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// No room for a second copy of the text, where the file itself may still take it.
bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

// A rename over the name that the folder or the name refuses, where a write into the file may
// still be allowed: a sticky folder, a file that is a mount point.
bool rename_refused(int error) { return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV; }

// Writes the text over the file that is there, keeping its links, mode and owner. Room for the
// text is made before a byte of the old one changes: reserved where the file system can, and
// what lies past the old end is written (and synced) first, the file cut back to its old length
// when that fails, so a full disk or quota leaves the old text whole. Then the rest goes over the
// old text from the start, the file is cut to the text's length and synced. What cannot be kept
// is the old text under a crash mid-write: the file may then hold parts of both.
void write_in_place(int folder, const std::string& name, std::string_view content, const WholeWrite& how) {
  platform::Fd fd;
  if (const int error = open_writable(folder, name, 0, 0, how.refuse, fd)) fail_for(how.shown, error);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_for(how.shown, errno);
  const auto length = static_cast<off_t>(content.size());
  if (length > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    fail_for(how.shown, errno);
  }
  const off_t old_length = st.st_size;
  if (length > old_length) {
    int error = write_fully(fd.get(), content.substr(static_cast<std::size_t>(old_length)), old_length);
    if (!error) error = failed(::fdatasync(fd.get()));
    if (error) {
      (void)::ftruncate(fd.get(), old_length);
      fail_for(how.shown, error);
    }
  }
  int error = write_fully(fd.get(), content.substr(0, static_cast<std::size_t>(std::min(length, old_length))), 0);
  if (!error) error = failed(::ftruncate(fd.get(), length));
  if (!error) error = failed(::fsync(fd.get()));
  if (error) fail_for(how.shown, error);
}

// Gives the new file the old one's owner and group, which only root may always do. False when
// they could not be kept.
bool keep_owner(int fd, const struct stat& old) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return true;
  return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The folder of `path` (links followed, as the path is given), opened to make and rename files in.
platform::Fd open_folder_of(const fs::path& path, const std::string& shown) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  platform::Fd fd = open_folder(AT_FDCWD, folder.c_str());
  if (fd.get() < 0) fail_for(shown, errno);
  return fd;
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
  if (const int error = open_writable(AT_FDCWD, path, O_CREAT | flags, mode, refuse, fd)) fail_errno(error);
  return fd;
}

void replace_whole_file(const fs::path& path, std::string_view content, const WholeWrite& how) {
  const platform::Fd folder = open_folder_of(path, how.shown);
  replace_whole_file_at(folder.get(), path.filename().string(), content, how);
}

void replace_whole_file_at(int folder, const std::string& name, std::string_view content, const WholeWrite& how) {
  struct stat old {};
  bool there = false;
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (how.refuse && S_ISLNK(old.st_mode)) refuse_with(how.refuse, NotWritable::SymbolicLink, how.shown);
    if (how.refuse && !S_ISREG(old.st_mode)) refuse_with(how.refuse, NotWritable::NotRegularFile, how.shown);
    there = S_ISREG(old.st_mode);
    // A file we may not write stays refused, though its folder would let us replace it.
    if (there && !how.exact_mode && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
      fail_for(how.shown, errno);
    }
  } else if (errno != ENOENT) {
    fail_for(how.shown, errno);
  }

  remove_stale_temporaries_at(folder);
  // Where the text cannot go through a new file the way a plain write would go, it is written
  // in place: the file's other names, owner and group stay.
  const bool in_place_allowed = there && !how.program_file;
  if (in_place_allowed && old.st_nlink > 1) return write_in_place(folder, name, content, how);

  std::string temporary;
  platform::Fd fd;
  // A file that is there gets its own mode below; until then nobody else may open the new one.
  const mode_t create_mode = there && !how.exact_mode ? 0600 : how.mode;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temporary = temporary_name(name);
    fd = platform::Fd(::openat(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, create_mode));
    if (fd.get() >= 0 || errno == EEXIST) continue;
    // A file the user may write in a folder the user may not, or a disk with no room for a copy.
    if (in_place_allowed && (cannot_make_files_in(errno) || out_of_room(errno))) {
      return write_in_place(folder, name, content, how);
    }
    fail_for(how.shown, errno);
  }
  if (fd.get() < 0) fail_for(how.shown, EEXIST);

  // Held until the rename, so that no other writer takes it for stale; a file system without
  // locks leaves temporaries to be removed by hand.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  const auto give_up = [&](int error) {
    ::unlinkat(folder, temporary.c_str(), 0);
    if (in_place_allowed) return write_in_place(folder, name, content, how);
    fail_for(how.shown, error);
  };
  int error = 0;
  if (how.exact_mode) {
    error = failed(::fchmod(fd.get(), how.mode));
  } else if (there) {
    // The owner first: a change of owner drops the set-id bits the mode then restores.
    if (!keep_owner(fd.get(), old)) {
      if (in_place_allowed) return give_up(EPERM);
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);  // a file of the program's own: the mode is what matters
    }
    error = failed(::fchmod(fd.get(), old.st_mode & 07777));
  }
  if (!error) error = write_fully(fd.get(), content);
  if (!error) error = failed(::fsync(fd.get()));
  if (error != 0) {
    if (out_of_room(error)) return give_up(error);
    ::unlinkat(folder, temporary.c_str(), 0);
    fail_for(how.shown, error);
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    error = errno;
    if (rename_refused(error)) return give_up(error);
    ::unlinkat(folder, temporary.c_str(), 0);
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
  const platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) remove_stale_temporaries_at(fd.get());
}

void remove_stale_temporaries_at(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  const auto close_folder = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close_folder)> listing(::fdopendir(listed), close_folder);
  if (!listing) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    if (is_stale(folder, entry->d_name)) ::unlinkat(folder, entry->d_name, 0);
  }
}

std::string file_write_key(const fs::path& file) { return "file-write\x1f" + file.lexically_normal().string(); }

}  // namespace qm::filesystem
