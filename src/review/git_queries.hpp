#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "platform/git.hpp"

namespace qm {
class Dispatcher;
}  // namespace qm

namespace qm::review {

// What one git command may spend: all its git runs share the time, each stream has the cap.
struct GitLimits {
  std::chrono::milliseconds time{10'000};
  std::size_t output_cap = std::size_t{32} << 20;
};

std::string git_timeout_text(const GitLimits& limits);      // "git did not finish within 10 s"
std::string git_output_cap_text(const GitLimits& limits);   // "git output is larger than 33554432 bytes"

// The git runs of one command, in the folder `folder` as given, under one time budget and with
// one listing of the repository's filter drivers. The first run checks that git works on the
// folder's own working copy (foreign_working_copy); outside a repository that check fails with
// git's message that the folder is not a git repository.
class GitQuery {
 public:
  GitQuery(std::string folder, GitLimits limits);

  // git's standard output as text (invalid UTF-8 replaced, not trimmed). Throws CommandError
  // with the system's text when git cannot be started, git's standard error when it fails, or
  // the limits' texts when a run is killed or no time is left.
  std::string output(const std::vector<std::string>& args);

  // After the first output: its check failed because git found no repository, and there is no
  // `.git` in the folder or above it (a broken one is git failing on a repository).
  bool outside_any_repository() const { return outside_any_repository_; }

 private:
  void check_working_copy();
  std::string raw_output(const std::vector<std::string>& args);  // output's bytes as git wrote them

  std::string folder_;
  bool checked_ = false;
  std::optional<std::string> refusal_;  // the check's failure answers every run
  bool outside_any_repository_ = false;
  platform::GitSession git_;
  GitLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
};

// The entries of `git status --short` output: the text after the two status letters and the
// blank of each line, trimmed; renames stay "old -> new", quoted names stay quoted.
std::vector<std::string> parse_status_paths(std::string_view status_text);

// Branch, short status, its entries, diff summary and diff. A failing branch or status run is
// the answer (thrown as GitQuery::output throws it): an empty status would read as "no changes".
// A diff or summary that cannot be read (past the output cap, out of time, git's error) is left
// empty with the failure's words in `diff_error`. A folder in no repository answers branch
// "unknown" and nothing else.
records::GitStatus git_status(const std::string& folder, const GitLimits& limits = {});

// git_status, git_changed_files, git_diff and git_diff_stat.
void register_git_commands(Dispatcher& dispatcher, GitLimits limits = {});

}  // namespace qm::review
