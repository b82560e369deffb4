/*
 * Checks that a path names a folder, or lies inside one, before the rest of the program relies on
 * it. Existing paths are resolved by realpath and compared name by name, while folders below a
 * root are walked one component at a time through open descriptors. The three functions at the end
 * share that walk and differ in whether it creates folders and whether they answer a path or the
 * open descriptor. A missing component gives nullopt when nothing is to be created; a refused one
 * throws.
 */
#include "filesystem/project_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/folders.hpp"

namespace qm::filesystem {
namespace fs = std::filesystem;

namespace {

// root/relative without its empty and "." components.
fs::path joined(const fs::path& root, const fs::path& relative) {
  fs::path out = root;
  for (const fs::path& part : relative) {
    if (!part.empty() && part != ".") out /= part;
  }
  return out;
}

std::optional<platform::Fd> walk_real_folder(const fs::path& root, const fs::path& relative, bool create) {
  const std::string shown = lossy_utf8(relative.generic_string());
  // The first part of an absolute path is "/", and openat ignores the folder descriptor for such a
  // name, so the walk would leave the root at once.
  if (relative.has_root_path()) throw CommandError("Refusing to use " + shown + ": not a relative path");

  platform::Fd current = open_folder(AT_FDCWD, root.c_str());
  if (current.get() < 0) throw CommandError(system_error_text(errno));
  fs::path walked;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    // Judged by the text alone, so "a/../b" is refused too, although it would end inside the root.
    if (part == "..") throw CommandError("Refusing to use " + shown + ": it leaves the project folder");
    walked /= part;
    const std::string where = lossy_utf8(walked.generic_string());

    // Looked up in the folder just checked, not by the path from the root, so a parent swapped for
    // a link after its check does not divert the walk.
    platform::Fd next = open_folder(current.get(), part.c_str(), O_NOFOLLOW);
    if (next.get() < 0 && errno == ENOENT) {
      if (!create) return std::nullopt;
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw CommandError(system_error_text(errno));
      }
      // Made by us, or by someone else meanwhile: look again either way.
      next = open_folder(current.get(), part.c_str(), O_NOFOLLOW);
    }
    if (next.get() < 0) {
      if (errno == ELOOP) throw CommandError("Refusing to use " + shown + ": " + where + " is a symbolic link");
      if (errno == ENOTDIR) throw CommandError("Refusing to use " + shown + ": " + where + " is not a folder");
      throw CommandError(system_error_text(errno));
    }
    current = std::move(next);
  }
  // With only empty and "." parts this is still the root's own descriptor.
  return current;
}

}  // namespace

fs::path project_root(const std::string& path) {
  auto root = find_project_root(path);
  if (!root) throw CommandError(kNotADirectory);
  return std::move(*root);
}

std::optional<fs::path> find_project_root(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return canonical_path(path);
}

fs::path canonical_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) throw CommandError(system_error_text(errno));
  return fs::path(canonical.get());
}

// With folder /a/b, /a/b/c lies within but /a/bc does not: "b" and "bc" differ, where a plain text
// prefix would match.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

std::optional<std::string> real_path_inside(const std::string& path, const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical || !lies_within(fs::path(canonical.get()), fs::path(root))) return std::nullopt;
  return std::string(canonical.get());
}

fs::path ensure_real_folder(const fs::path& root, const fs::path& relative) {
  walk_real_folder(root, relative, true);
  return joined(root, relative);
}

std::optional<fs::path> find_real_folder(const fs::path& root, const fs::path& relative) {
  if (!walk_real_folder(root, relative, false)) return std::nullopt;
  return joined(root, relative);
}

std::optional<platform::Fd> open_real_folder(const fs::path& root, const fs::path& relative, bool create) {
  return walk_real_folder(root, relative, create);
}

}  // namespace qm::filesystem
