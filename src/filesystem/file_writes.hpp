#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace qm::filesystem {

// Why a name was not written: a symbolic link in its last component, or something other than a
// regular file (a folder, FIFO, device or socket).
enum class NotWritable { SymbolicLink, NotRegularFile };

// Throws the caller's own CommandError for a refused name.
using RefuseWrite = std::function<void(NotWritable)>;

// The usual refusal: CommandError "Refusing to write <shown>: it is a symbolic link" (or "... it
// is not a regular file").
RefuseWrite refuse_writing(const std::string& shown);

// Writes all of `content`, going on after short writes and interruptions. Throws CommandError
// with the system's text.
void write_all(int fd, std::string_view content);

// Opens `path` for writing with `flags` added (O_TRUNC, O_EXCL), making it with `mode` when
// missing: never through a symbolic link in the last component, never blocking on a FIFO, and
// only when what was opened is a regular file. A refused name goes to `refuse`; other failures
// throw CommandError with the system's text.
platform::Fd open_regular_for_writing(const std::string& path, int flags, mode_t mode, const RefuseWrite& refuse);

// How a whole-file replacement treats the name and what is there.
struct WholeWrite {
  std::string shown;    // the file as error texts name it: "<shown>: No space left on device"
  RefuseWrite refuse;   // for a symbolic link or a non-regular file at the name; empty: the name is replaced whatever it is
  mode_t mode = 0666;   // a new file's mode, less the umask; a file that is there keeps its own mode and owner
  bool exact_mode = false;  // `mode` as given, for a new file and one that is there alike
  // A file of the program's own, always replaced by a new one: other hard links to it are split
  // off, never written through, and a folder it cannot write fails the write.
  bool program_file = false;
};

// Replaces the file whole: the text goes into a temporary file beside it (".NAME.quillmoor-tmp-XXXXXX",
// locked while it is written), which gets the file's owner, group and mode, is synced and renamed
// over the name, and the folder is synced. A crash or a failure (a full disk) leaves the old text
// whole or the new one, never a part; the temporary is removed on failure, and stale temporaries
// of ours in the folder (their writer gone) are removed first. Throws CommandError naming the file.
// A save succeeds wherever a plain write would: a file that is there is written in place instead,
// as careful editors do, when it has other hard links, when its folder lets no temporary be made
// (not writable, read-only, full), when the new file could not get its owner and group (another
// user's file), or when the rename is refused (a sticky folder). Its links, mode and owner stay,
// and a full disk still leaves the old text whole, but a crash mid-write can leave parts of both.
void replace_whole_file(const std::filesystem::path& path, std::string_view content, const WholeWrite& how);

// The same for the file `name` (one component) in the open folder `folder`: what is made,
// renamed and written is in that folder, whatever its path names meanwhile.
void replace_whole_file_at(int folder, const std::string& name, std::string_view content, const WholeWrite& how);

// The same with `mode` exact, no refusal and never in place: for files of the program's own.
void replace_through_rename(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Whether a file name has the form of our temporaries.
bool is_temporary_name(std::string_view name);

// Removes the temporaries of ours in `folder` whose writer is gone (no lock on them); never
// anything else. Failures are passed over.
void remove_stale_temporaries(const std::filesystem::path& folder);
void remove_stale_temporaries_at(int folder);

// The order key of calls that write this file: calls with one key run in the order they were sent.
std::string file_write_key(const std::filesystem::path& file);

}  // namespace qm::filesystem
