#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qm::projects {

// Replaces the file with `content` whole, through a synced temporary file beside it and a rename,
// so a crash leaves the old text or the new one. What has the name must be a regular file or
// nothing (the folders above it are checked by filesystem::ensure_real_folder): a symbolic link
// is refused with CommandError "Refusing to write <shown>: it is a symbolic link", anything else
// with "... it is not a regular file". An existing file keeps its permissions (other hard links
// to it are split off: the file is the program's, never written in place). Other failures
// throw CommandError with the system's text.
void write_project_file(const std::filesystem::path& file, std::string_view content, const std::string& shown);

// True when anything, even a dangling link, has this name.
bool name_exists(const std::filesystem::path& path);

// What a folder that the program owns may hold: each name with the kind it must have.
enum class OwnedKind { File, Folder };
struct OwnedEntry {
  std::string_view name;
  OwnedKind kind;
};

// Removes every entry of `folder` (a real folder) that is not one of `kept` with its kind (a
// symbolic link is never of either kind). Throws CommandError with the system's text when an
// entry cannot be removed.
void keep_only(const std::filesystem::path& folder, std::initializer_list<OwnedEntry> kept);

// Removes what has the name unless it is a regular file: a symbolic link itself (never what it
// points to), a folder with its contents, anything else. Throws CommandError with the system's
// text when it cannot be removed.
void remove_unless_regular_file(const std::filesystem::path& path);

}  // namespace qm::projects
