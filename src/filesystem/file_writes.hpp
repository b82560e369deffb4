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

// Replaces the whole content of the regular file `path`, made with `mode` when missing. The name
// is looked at before the open, so a FIFO or device is never opened, and what was opened is
// looked at again, since the name may have changed meanwhile; the file is cut only after that.
void write_regular_file(const std::string& path, std::string_view content, mode_t mode, const RefuseWrite& refuse);

// Writes `path` anew through a new file beside it (given `mode`), synced and then renamed over it,
// so a failed write (a full disk) never leaves the old content cut short. The new file is removed
// on failure. Throws CommandError with the system's text.
void replace_through_rename(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace qm::filesystem
