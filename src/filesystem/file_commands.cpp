/*
 * Carries out file commands sent with JSON arguments. Registration ties each command name to a
 * small handler, which takes its paths through one check and then calls the function doing the
 * system calls. Failures of those calls travel back as CommandError. Deleting a folder works
 * through open directory descriptors rather than full paths, so a parent renamed or swapped
 * meanwhile does not redirect it.
 */
#include "filesystem/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/task_runtime.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/tree_walk.hpp"
#include "platform/fd.hpp"

namespace qm::filesystem {
namespace {

constexpr int kListDepth = 5;
constexpr std::size_t kListLimit = 1000;  // the walk stops once the list is longer than this
constexpr std::size_t kReadLimit = 16u << 20;

// Thrown from the visitor to break out of walk_tree early; list_files catches it, so it is not an
// error.
struct WalkLimitReached {};

// Removes everything inside the open folder `dir` (shown as `path` in errors): links and files
// are unlinked, folders emptied and removed, never entering another file system.
void empty_folder(int dir, const std::string& path, dev_t device) {
  // closedir also closes the descriptor its stream was made from, and dir is still needed for the
  // calls below, so the stream gets a duplicate.
  const int listing = ::dup(dir);
  if (listing < 0) fail_errno(errno);
  DIR* stream = ::fdopendir(listing);
  if (!stream) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(listing);
    fail_errno(error);
  }
  // All names are collected before anything is removed, so the deletions cannot disturb the
  // listing. It also closes the stream before the recursion goes deeper.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);

  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      fail_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      const std::string inner = join_path(path, name);
      // The device is that of the folder the deletion began with, so a mount point inside it stops
      // the work. Entries removed before that point stay removed.
      if (st.st_dev != device) throw CommandError("Refusing to delete " + inner + ": it is on another file system");
      // With O_NOFOLLOW, a folder exchanged for a link since the fstatat makes the open fail
      // instead of leading elsewhere.
      platform::Fd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) fail_errno(errno);
      empty_folder(child.get(), inner, device);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) fail_errno(errno);
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      fail_errno(errno);
    }
  }
}

// Handlers fetch their paths here, so a path is checked before it reaches a system call.
std::string text_arg(const CommandArgs& args, const char* key) {
  std::string path = args.text(key);
  require_plain_absolute_path(path);
  return path;
}

}  // namespace

// Compares whole components: "/a/../b" is cut into "", "a" and "..", and the third one throws,
// while a name such as "a..b" passes. On the last component find gives npos, which min turns into
// the length; start then passes the end and the loop stops.
void require_plain_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') throw CommandError("Path is not absolute");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") throw CommandError("Path contains a .. component");
    start = end + 1;
  }
}

std::vector<std::string> list_files(const std::string& folder) {
  struct stat st {};
  // stat follows links, so a link to a folder can be listed too.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CommandError("Path is not a directory");
  std::vector<std::string> files;
  try {
    walk_tree(folder, WalkOptions{kListDepth, &keep_walk_entry}, [&](const WalkEntry& e) {
      if (e.kind != EntryKind::File) return;
      files.push_back(lossy_utf8(e.relative));
      // Tested after the push, so the walk stops with 1,001 paths; a caller can tell a cut list
      // from one of exactly 1,000.
      if (files.size() > kListLimit) throw WalkLimitReached{};
    });
  } catch (const WalkLimitReached&) {
    // the list holds one path beyond the limit, as callers expect
  }
  return files;
}

std::string read_text_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_errno(errno);
  // Checked here for the shorter message; read_regular_file repeats the check on the file it
  // opens.
  if (!S_ISREG(st.st_mode)) throw CommandError("Path is not a file");
  std::string text = read_regular_file(path, kReadLimit);
  // Invalid bytes are refused rather than replaced, so an edit saved back cannot silently alter
  // them.
  if (!is_valid_utf8(text)) throw CommandError("stream did not contain valid UTF-8");
  return text;
}

void write_text_file(const std::string& path, std::string_view content) {
  replace_whole_file(path, content, WholeWrite{path, refuse_writing(path)});
}

void create_folder(const std::string& path) {
  // Each missing folder from the top down; an existing folder on the way is fine, anything else
  // of that name is not.
  std::size_t end = 0;
  // For "/a/b" the prefixes are "/a" and "/a/b"; the search starts at index 1 and so skips the
  // root. A doubled or trailing slash gives a prefix ending in "/", which is passed over. Folders
  // made before a failure remain.
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    // Kept because the stat below may change errno, and the mkdir error is the one to report. That
    // stat follows links, so a link to a folder counts as an existing folder.
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    fail_errno(error);
  }
}

// An existing file at the new path is replaced without notice, and a move to another file system
// fails, both as rename defines it.
void rename_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail_errno(errno);
}

void delete_entry(const std::string& path) {
  // Normalised first, so that spellings such as "/." are caught as well.
  if (std::filesystem::path(path).lexically_normal() == "/") throw CommandError("Refusing to delete /");
  struct stat st {};
  // This call follows links, so a link whose target is missing ends here with the system's error.
  // The lstat after it refills st with the entry itself, which decides between unlinking and
  // emptying.
  if (::stat(path.c_str(), &st) != 0) fail_errno(errno);
  if (::lstat(path.c_str(), &st) != 0) fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) {
    // A file, or a link (to a folder too): only the name goes.
    if (::unlink(path.c_str()) != 0) fail_errno(errno);
    return;
  }
  platform::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) fail_errno(errno);
  empty_folder(dir.get(), path, st.st_dev);
  // Works only on an empty folder, so a file added after the emptying makes this fail instead of
  // being lost.
  if (::rmdir(path.c_str()) != 0) fail_errno(errno);
}

void register_file_commands(Dispatcher& dispatcher, TaskRuntime& runtime) {
  dispatcher.add("list_files", [](const CommandArgs& args) {
    args.text("projectId");  // required, though its value is not used
    return json(list_files(text_arg(args, "path")));
  });
  // The other six wait for their file system work on the blocking pool.
  const auto blocking = [&runtime](std::function<json(const CommandArgs&)> work) {
    // The handler keeps a reference to the runtime, which must outlive it. The inner lambda also
    // writes value and reads args by reference, so run_blocking must not return before the work
    // has ended.
    return [&runtime, work = std::move(work)](const CommandArgs& args) {
      json value;
      runtime.run_blocking([&] { value = work(args); });
      return value;
    };
  };
  dispatcher.add("read_file", blocking([](const CommandArgs& args) { return json(read_text_file(text_arg(args, "path"))); }));
  // Writes of one path land in the order they were sent.
  const SerialKeyOf by_path = [](const json& args) -> std::optional<std::string> {
    // Without a path text there is no key to order by; the handler itself then deals with the
    // argument. write_file and create_file share this function, so they are ordered against each
    // other too.
    const auto path = sent_text(args, "path");
    if (!path) return std::nullopt;
    return file_write_key(*path);
  };
  dispatcher.add("write_file", blocking([](const CommandArgs& args) {
                   write_text_file(text_arg(args, "path"), args.text("content"));
                   return json(nullptr);
                 }),
                 by_path);
  dispatcher.add("create_file", blocking([](const CommandArgs& args) {
                   // Creating is the same write with empty content.
                   write_text_file(text_arg(args, "path"), {});
                   return json(nullptr);
                 }),
                 by_path);
  dispatcher.add("create_folder", blocking([](const CommandArgs& args) {
    create_folder(text_arg(args, "path"));
    return json(nullptr);
  }));
  dispatcher.add("rename_path", blocking([](const CommandArgs& args) {
    // Read in its own statement so that oldPath is checked before newPath; as two call arguments
    // their order would be unspecified.
    const std::string from = text_arg(args, "oldPath");
    rename_entry(from, text_arg(args, "newPath"));
    return json(nullptr);
  }));
  dispatcher.add("delete_path", blocking([](const CommandArgs& args) {
    delete_entry(text_arg(args, "path"));
    return json(nullptr);
  }));
}

}  // namespace qm::filesystem
