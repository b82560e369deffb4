/*
 * Lists, reads and writes the Markdown notes in a project's memory folder and registers these
 * actions as commands. A title becomes a file name in note_name_for, which reading, writing and
 * the write command's ordering key share, so they agree on which file a title means. Listing and
 * writing open the folder once and work relative to that descriptor, while reading goes by path.
 * Writing ends in write_note_file, which makes the last check of the name before the file is
 * replaced.
 */
#include "memory/memory_notes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/slug.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/project_root.hpp"
#include "platform/fd.hpp"

namespace qm::memory {
namespace fs = std::filesystem;

using filesystem::NotWritable;
using filesystem::WholeWrite;
using filesystem::fail_errno;
using filesystem::file_write_key;
using filesystem::find_real_folder;
using filesystem::lies_within;
using filesystem::project_root;
using filesystem::read_regular_file;
using filesystem::remove_stale_temporaries_at;

namespace {

constexpr std::size_t kNoteLimit = 16u << 20;
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// realpath fails on a path that does not exist, and then the fallback is the answer. Given a null
// buffer it allocates the result, hence the free.
fs::path canonical_or(const fs::path& path, const fs::path& fallback) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) : fallback;
}

// The part of a file name after its last ".", unless that "." is the name's first character.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// A title that is the name of a note already in the folder, as the listing shows it (a file made
// by hand or by an agent need not be its title's slug), addresses that note; any other title
// addresses its slug.
// `memory` is the folder's path or, where it is open, its descriptor.
std::string note_name_for(const fs::path& memory, const std::string& title, int memory_fd = -1) {
  // The length 2 is spelled out because the NUL would otherwise end the literal. A slash could
  // lead out of the folder and a NUL would cut the name at the system call, so such titles go to
  // the slug instead.
  const bool listable = extension_of(title) == "md" && is_valid_utf8(title) &&
                        title.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  struct stat entry {};
  if (listable) {
    // Neither call follows links, so a link of this name, even a dangling one, counts as an
    // existing entry and its name is kept.
    const int found = memory_fd >= 0 ? ::fstatat(memory_fd, title.c_str(), &entry, AT_SYMLINK_NOFOLLOW)
                                     : ::lstat((memory / title).c_str(), &entry);
    if (found == 0) return title;
  }
  std::string name = slugify_title(title);
  if (!ends_with(name, ".md")) name += ".md";
  return name;
}

fs::path note_path_in(const fs::path& root, const std::string& title) {
  const fs::path memory = root / ".quillmoor" / "memory";
  const std::string name = note_name_for(memory, title);
  const fs::path note = memory / name;
  // Neither a slug nor a listed name holds a separator, so this always holds; it is checked all
  // the same, in case the naming rule ever changes.
  const fs::path memory_real = canonical_or(memory, memory);
  const fs::path parent = note.has_parent_path() ? note.parent_path() : memory;
  // Both sides are resolved, since a link higher up in the project path would make a resolved and
  // an unresolved path differ. With the folder missing, both are the same unresolved path.
  if (!lies_within(canonical_or(parent, memory_real), memory_real)) throw CommandError(kNoteOutsideMemory);
  return note;
}

}  // namespace

fs::path project_memory_dir(const std::string& project_path) {
  return project_root(project_path) / ".quillmoor" / "memory";
}

fs::path resolve_memory_note_path(const std::string& project_path, const std::string& title) {
  return note_path_in(project_root(project_path), title);
}

std::vector<std::string> list_memory_notes(const std::string& project_path, const std::string& query) {
  // Dereferenced without a test because nullopt stands for a missing folder, which `create` rules
  // out; other failures throw.
  const platform::Fd memory = *open_memory_folder(project_root(project_path), true);
  remove_stale_temporaries_at(memory.get());
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing needs
  // one of its own beside `memory`. Opening "." relative to `memory` reaches the same folder even
  // if its path has changed meanwhile.
  const int listed = ::openat(memory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) fail_errno(errno);
  const auto close_folder = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close_folder)> folder(::fdopendir(listed), close_folder);
  if (!folder) {
    // A failed fdopendir leaves the descriptor to the caller, and closing it may overwrite errno,
    // so the error is saved first.
    const int error = errno;
    ::close(listed);
    fail_errno(error);
  }

  const std::string wanted = lower_case(query);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (!entry) {
      if (errno != 0) fail_errno(errno);
      break;
    }
    const std::string name = entry->d_name;
    // The same two tests as in note_name_for, so that a listed name given back as a title finds
    // its own file.
    if (extension_of(name) != "md" || !is_valid_utf8(name)) continue;
    if (!wanted.empty() && lower_case(name).find(wanted) == std::string::npos) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_memory_note(const std::string& project_path, const std::string& title) {
  const fs::path root = project_root(project_path);
  const fs::path note = note_path_in(root, title);
  // Reading must not create the folder, so its absence is reported as a missing file.
  if (!find_real_folder(root, kMemoryFolder)) fail_errno(ENOENT);
  std::string text = read_regular_file(note.string(), kNoteLimit, false);
  // Refused rather than repaired: text with replacement characters, once saved back, would destroy
  // the note's original bytes.
  if (!is_valid_utf8(text)) throw CommandError(kNotUtf8);
  return text;
}

std::string write_memory_note(const std::string& project_path, const std::string& title, const std::string& content) {
  const fs::path root = project_root(project_path);
  const platform::Fd memory = *open_memory_folder(root, true);
  // Passing the descriptor makes the lookup of the name and the write below use the same open
  // folder.
  const std::string name = note_name_for(root / kMemoryFolder, title, memory.get());
  write_note_file(memory.get(), root, name, content);
  return name.empty() || !is_valid_utf8(name) ? "note.md" : name;
}

std::optional<platform::Fd> open_memory_folder(const fs::path& root, bool create) {
  return filesystem::open_real_folder(root, kMemoryFolder, create);
}

void write_note_file(int memory, const fs::path& root, const std::string& name, const std::string& content) {
  // One name in the folder, never a way out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw CommandError(kNoteOutsideMemory);
  }
  // For messages only, and therefore made valid UTF-8; the write itself uses the unchanged `name`.
  const std::string shown = lossy_utf8((root / kMemoryFolder / name).string());
  // The callback ignores which NotWritable reason it gets, so a link, a folder and a device are
  // refused with the same words.
  filesystem::replace_whole_file_at(
      memory, name, content,
      WholeWrite{shown, [&](NotWritable) { throw CommandError(shown + " is not a regular file"); }, 0644});
}

void register_memory_note_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_memory_notes", [](const CommandArgs& args) {
    return json(list_memory_notes(args.text("projectPath"), args.text("query")));
  });
  dispatcher.add("read_memory_note", [](const CommandArgs& args) {
    return json(read_memory_note(args.text("projectPath"), args.text("title")));
  });
  // Saves of one note land in the order they were sent.
  dispatcher.add(
      "write_memory_note",
      [](const CommandArgs& args) {
        return json(write_memory_note(args.text("projectPath"), args.text("title"), args.text("content")));
      },
      [](const json& args) -> std::optional<std::string> {
        const auto project = sent_text(args, "projectPath");
        const auto title = sent_text(args, "title");
        // Without both texts there is no file to name, so the call gets no ordering key.
        if (!project || !title) return std::nullopt;
        const fs::path memory = fs::path(*project) / kMemoryFolder;
        // The key is built from the file name and not the title, so different titles for one file
        // share it. With plan.md in the folder, the title "plan.md" and a title whose slug is
        // "plan" both lead to plan.md.
        return file_write_key(memory / note_name_for(memory, *title));
      });
}

}  // namespace qm::memory
