#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd.hpp"

namespace qm::filesystem {

inline constexpr const char* kNotADirectory = "Project path is not a directory";

// The project root: the canonical form (absolute, links resolved) of an existing folder.
// Throws CommandError "Project path is not a directory" when the path does not name a folder
// (links followed), or the system's text when the canonical form cannot be made.
std::filesystem::path project_root(const std::string& path);

// project_root for callers with a refusal of their own: nullopt when the path does not name a
// folder; the system's text (CommandError) when the canonical form cannot be made.
std::optional<std::filesystem::path> find_project_root(const std::string& path);

// The canonical form of an existing path (links resolved). Throws CommandError with the system's
// text.
std::filesystem::path canonical_path(const std::string& path);

// Whether `path` is `folder` or lies below it, compared whole name by whole name; both are taken
// as given (make them canonical first).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// For reads below a project root: the canonical form of path (links resolved) when that lies
// within root, nullopt when path does not resolve or a link on the way leads out of the root.
// Reading the answer with links refused reads exactly the file that was checked.
std::optional<std::string> real_path_inside(const std::string& path, const std::string& root);

// Folders that the program writes into, resets or deletes must be real folders inside the
// project: these two walk `relative` below `root` one component at a time and refuse a
// component that is a symbolic link or not a folder, with CommandError
// "Refusing to use <relative>: <component> is a symbolic link" (or "... is not a folder").
// `root` is a project root (canonical, so it holds no link itself); `relative` must be relative
// and free of ".." (else CommandError too). The walk opens each component without following a
// link; the path answers name what was checked at call time, the open folder stays that folder.

// Creates each missing component and answers root/relative.
std::filesystem::path ensure_real_folder(const std::filesystem::path& root, const std::filesystem::path& relative);

// Creates nothing: root/relative when it exists as a real folder, nullopt when a component is
// missing.
std::optional<std::filesystem::path> find_real_folder(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

// The folder itself, opened: files made relative to it stay in it, whatever is swapped into its
// path meanwhile. Creates each missing component with `create`; else nullopt when one is missing.
std::optional<platform::Fd> open_real_folder(const std::filesystem::path& root, const std::filesystem::path& relative,
                                             bool create);

}  // namespace qm::filesystem
