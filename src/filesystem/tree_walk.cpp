/*
 * Walks a folder tree with an explicit stack instead of recursion and hands the entries that pass
 * the filters to a callback. A frame holds one folder's children, read in full beforehand, and the
 * index of the next one; the top frame is worked on until a subfolder is pushed above it or its
 * children run out. An entry goes through keep, then pass_over, then visit, and only after that is
 * a folder read. Of the path helpers, one picks the name the root is judged by and the other
 * builds the children's paths.
 */
#include "filesystem/tree_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

namespace qm::filesystem {
namespace {

constexpr std::array<std::string_view, 9> kRefusedNames{".git",   ".next",        ".nuxt",  "build", "coverage",
                                                        "dist",   "node_modules", "target", "vendor"};

struct Child {
  std::string name;
  EntryKind kind;
};

// The path is used only for DT_UNKNOWN, which some file systems report instead of a type; for
// other types it may be empty.
EntryKind kind_of(const std::string& path, unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::Folder;
    case DT_REG: return EntryKind::File;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  // lstat rather than stat, so that a link to a folder counts as a link and is not entered.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Reads a folder's names at once, so that no descriptor stays open while its subfolders are
// walked (the depth is not limited by the number of open files).
bool read_folder(const std::string& path, std::vector<Child>& out) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const unsigned char type = e->d_type;
    out.push_back({std::string(name), type == DT_UNKNOWN ? kind_of(join_path(path, name), type) : kind_of({}, type)});
  }
  ::closedir(dir);
  return true;
}

struct Frame {
  std::string path;
  std::string relative;
  int depth;  // of the children
  std::vector<Child> children;
  std::size_t next = 0;
};

}  // namespace

bool keep_walk_entry(std::string_view name) {
  return std::find(kRefusedNames.begin(), kRefusedNames.end(), name) == kRefusedNames.end();
}

// A ".." is not resolved, it only voids the answer when it comes last: "a/.." gives nullopt,
// "../a/." gives "a".
std::optional<std::string_view> last_path_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + name.size() + 1);
  out.append(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void walk_tree(const std::string& root, const WalkOptions& options, const std::function<void(const WalkEntry&)>& visit) {
  if (options.keep) {
    const std::string_view named = options.root_named_as.empty() ? std::string_view(root) : options.root_named_as;
    if (auto name = last_path_name(named); name && !options.keep(*name)) return;
  }
  if (options.max_depth == 0) return;

  std::vector<Frame> stack;
  stack.push_back({root, {}, 1, {}, 0});
  if (!read_folder(root, stack.back().children)) return;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the filters, so that each continue below moves on to the next child.
    const Child& child = frame.children[frame.next++];
    if (options.keep && !options.keep(child.name)) continue;

    std::string path = join_path(frame.path, child.name);
    std::string relative = frame.relative.empty() ? child.name : frame.relative + "/" + child.name;
    if (options.pass_over && options.pass_over(relative)) continue;
    const int depth = frame.depth;
    // The entry's views point at these locals and at the frame's child, so a visitor that keeps
    // one past the call must copy it.
    visit(WalkEntry{path, relative, child.name, depth, child.kind});

    // With max_depth 2, a folder at depth 2 is visited but its children, at depth 3, are not read.
    if (child.kind == EntryKind::Folder && (options.max_depth < 0 || depth < options.max_depth)) {
      Frame next{std::move(path), std::move(relative), depth + 1, {}, 0};
      if (read_folder(next.path, next.children)) stack.push_back(std::move(next));  // `frame` is stale now
    }
  }
}

}  // namespace qm::filesystem
