#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::filesystem {

enum class EntryKind { Folder, File, Link, Other };  // Other: FIFO, socket, device

struct WalkEntry {
  std::string_view path;      // the root's text joined with the names below it
  std::string_view relative;  // names below the root joined by "/", raw bytes (see lossy_utf8)
  std::string_view name;      // raw bytes
  int depth;                  // 1 for the root's own entries
  EntryKind kind;
};

struct WalkOptions {
  int max_depth = -1;  // deepest depth visited (folders there are not entered); -1: no limit
  // Asked for every entry, the root included by the last name of its path; a refused folder
  // is not entered, a refused root means nothing is visited.
  bool (*keep)(std::string_view name) = nullptr;
  // Asked for every entry below the root by its relative path (as WalkEntry::relative): a
  // passed-over entry is not visited, nor entered when it is a folder.
  bool (*pass_over)(std::string_view relative) = nullptr;
  // The path whose last name `keep` asks the root by, when not the root's own: a walk of a
  // folder's canonical form keeps it or not by the name it was given.
  std::string_view root_named_as = {};
};

// Depth-first, each folder's entry before its contents, siblings in the order the system lists
// them. The root is entered even when it is a link; below it links are reported as links and
// never entered. Folders that cannot be read are passed over silently.
void walk_tree(const std::string& root, const WalkOptions& options, const std::function<void(const WalkEntry&)>& visit);

// The walk filter of the project scan and of the file listing: build output and dependency
// folders (and files of those names) are never walked.
bool keep_walk_entry(std::string_view name);

// The last name of a path text ("a/b/" gives "b"); nullopt for "/", ".", "a/..", "".
std::optional<std::string_view> last_path_name(std::string_view path);

// base joined with name by one "/" (none added when base already ends with one).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace qm::filesystem
