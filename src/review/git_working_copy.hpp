#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm::review {

// Where git, run in a folder, found its repository and working tree (git rev-parse
// --show-toplevel and --absolute-git-dir).
struct GitPlace {
  std::filesystem::path top;
  std::filesystem::path git_dir;
};

// Why git's answers for `folder` would show files from outside it, or nothing when they show the
// folder's own working copy. That is one whose top holds `folder` and whose `.git` is the
// repository itself, or a `.git` file or link naming a repository that names the top back: a
// worktree made by `git worktree add` (its gitdir file) or a submodule (its core.worktree, which
// `worktree_configured` tells). A repository whose core.worktree points elsewhere, or a `.git` file
// naming another project's repository, is refused.
std::optional<std::string> foreign_working_copy(const std::filesystem::path& folder, const GitPlace& place,
                                                const std::function<bool()>& worktree_configured);

}  // namespace qm::review
