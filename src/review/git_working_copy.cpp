/*
 * Decides whether the repository and working tree git reported belong to the folder it was run in.
 * All three paths are resolved first, then the top must contain the folder, and last the top's
 * `.git` must either be that repository or name it and be named back. An empty result accepts the
 * place; a returned text is the refusal.
 */
#include "review/git_working_copy.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qm::review {
namespace fs = std::filesystem;

namespace {

// Fails for a path that does not exist and resolves links, so two results can be compared as plain
// paths.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// Compares whole path components, so /work/app holds /work/app and /work/app/src but not
// /work/application.
bool holds(const fs::path& top, const fs::path& inner) {
  const auto [end, unused] = std::mismatch(top.begin(), top.end(), inner.begin(), inner.end());
  return end == top.end();
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The repository a `.git` file names ("gitdir: PATH", relative to the file's folder).
std::optional<fs::path> named_repository(const fs::path& dot_git) {
  const std::string line = first_line(dot_git);
  constexpr std::string_view prefix = "gitdir: ";
  if (!line.starts_with(prefix)) return std::nullopt;
  const fs::path named = line.substr(prefix.size());
  return canonical_or_none(named.is_absolute() ? named : dot_git.parent_path() / named);
}

}  // namespace

std::optional<std::string> foreign_working_copy(const fs::path& folder, const GitPlace& place,
                                                const std::function<bool()>& worktree_configured) {
  const auto here = canonical_or_none(folder);
  const auto top = canonical_or_none(place.top);
  const auto repository = canonical_or_none(place.git_dir);
  if (!here || !top || !repository) return "git's working tree " + place.top.string() + " cannot be found";
  if (!holds(*top, *here)) return "git's working tree " + top->string() + " does not hold this folder";

  const fs::path dot_git = *top / ".git";
  const std::string other_repository = dot_git.string() + " is not the repository " + repository->string();
  const std::string not_named_back =
      "the repository " + repository->string() + " does not name " + top->string() + " as its working tree";
  std::error_code ec;
  // Examines the link itself, not its target, so a `.git` link to a directory skips the next
  // branch and has to be named back.
  const fs::file_status entry = fs::symlink_status(dot_git, ec);
  if (fs::is_directory(entry)) {
    if (fs::equivalent(dot_git, *repository, ec)) return std::nullopt;
    return other_repository;
  }
  // A `.git` file or link must name this repository, and the repository this working tree.
  const auto named = fs::is_regular_file(entry) ? named_repository(dot_git) : canonical_or_none(dot_git);
  if (!named || *named != *repository) return other_repository;
  const fs::path back_link = *repository / "gitdir";
  if (fs::is_regular_file(back_link, ec)) {
    const fs::path linked_path = first_line(back_link);
    const auto linked = canonical_or_none(linked_path.is_absolute() ? linked_path : *repository / linked_path);
    // The gitdir file names the working tree's `.git` entry rather than its top, so that entry is
    // compared.
    if (linked && *linked == canonical_or_none(dot_git)) return std::nullopt;
    return not_named_back;
  }
  // Asked last because the caller answers it with another git run.
  if (worktree_configured()) return std::nullopt;
  return not_named_back;
}

}  // namespace qm::review
