#include "review/git_queries.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/utf8.hpp"
#include "review/git_working_copy.hpp"

namespace qm::review {
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// git ran and answered with a failure of its own (not a limit, not a failed start).
struct GitFailed : CommandError {
  using CommandError::CommandError;
};

// Whether the folder or one above it, on the same file system (where git's own search stops),
// holds an entry `.git` of any kind: a broken link or file there still makes a repository.
bool has_git_entry_on_the_way_up(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return true;  // nothing known: git's failure stands
  const dev_t device = st.st_dev;
  std::error_code ec;
  fs::path at = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return true;
  for (;;) {
    if (::lstat((at / ".git").c_str(), &st) == 0 || errno != ENOENT) return true;
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
    if (::stat(at.c_str(), &st) != 0) return true;
    if (st.st_dev != device) return false;
  }
}

// The diff or its summary, or "" with the failure's words in `error`.
std::string diff_or_failure(GitQuery& git, const Args& args, std::string& error) {
  try {
    return git.output(args);
  } catch (const CommandError& e) {
    error = e.what();
    return {};
  }
}

const Args kBranch = {"branch", "--show-current"};
const Args kShortStatus = {"status", "--short"};
const Args kDiffSummary = {"diff", "--stat"};
const Args kDiff = {"diff", "--", "."};

}  // namespace

std::string git_timeout_text(const GitLimits& limits) {
  const auto ms = limits.time.count();
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "git did not finish within " + amount;
}

std::string git_output_cap_text(const GitLimits& limits) {
  return "git output is larger than " + std::to_string(limits.output_cap) + " bytes";
}

GitQuery::GitQuery(std::string folder, GitLimits limits)
    : folder_(folder),
      git_(std::move(folder)),
      limits_(limits),
      deadline_(std::chrono::steady_clock::now() + limits.time) {}

std::string GitQuery::output(const Args& args) {
  if (!checked_) {
    checked_ = true;
    try {
      check_working_copy();
    } catch (const GitFailed& e) {
      refusal_ = e.what();
      outside_any_repository_ = !has_git_entry_on_the_way_up(folder_);
    } catch (const CommandError& e) {
      refusal_ = e.what();
    }
  }
  if (refusal_) throw CommandError(*refusal_);
  return lossy_utf8(raw_output(args));
}

// Outside a repository this is git's own message, where a diff would fall back to comparing
// two paths and print its usage.
void GitQuery::check_working_copy() {
  // Paths as git printed them, byte for byte.
  const std::string place = raw_output({"rev-parse", "--show-toplevel", "--absolute-git-dir"});
  const std::size_t end = place.find('\n');
  if (end == std::string::npos || place.find('\n', end + 1) != place.size() - 1) {
    throw CommandError("git named no working tree for this folder");
  }
  const GitPlace where{place.substr(0, end), place.substr(end + 1, place.size() - end - 2)};
  const auto worktree_configured = [this] {
    const std::string value = raw_output({"config", "--default", "", "--get", "core.worktree"});
    return value.find_first_not_of('\n') != std::string::npos;
  };
  if (auto refusal = foreign_working_copy(folder_, where, worktree_configured)) {
    throw CommandError(lossy_utf8(*refusal));
  }
}

std::string GitQuery::raw_output(const Args& args) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw CommandError(git_timeout_text(limits_));
  platform::CapturedRun run;
  try {
    run = git_.run(args, left, limits_.output_cap);
  } catch (const std::system_error& e) {
    throw CommandError(e.code().message());
  }
  switch (run.end) {
    case platform::RunEnd::TimedOut:
      throw CommandError(git_timeout_text(limits_));
    case platform::RunEnd::OutputTooLarge:
      throw CommandError(git_output_cap_text(limits_));
    case platform::RunEnd::Exited:
      break;
  }
  if (run.exit_code != 0) throw GitFailed(lossy_utf8(run.err));
  return run.out;
}

std::vector<std::string> parse_status_paths(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3) continue;
    // The entry starts at the fourth byte, which must begin a character.
    if (line.size() > 3 && (static_cast<unsigned char>(line[3]) & 0xC0) == 0x80) continue;
    entries.emplace_back(trim_unicode_whitespace(line.substr(3)));
  }
  return entries;
}

records::GitStatus git_status(const std::string& folder, const GitLimits& limits) {
  GitQuery git(folder, limits);
  records::GitStatus status;
  try {
    status.branch = std::string(trim_unicode_whitespace(git.output(kBranch)));
  } catch (const CommandError&) {
    if (!git.outside_any_repository()) throw;
    status.branch = "unknown";
    return status;
  }
  status.status_text = git.output(kShortStatus);
  status.changed_files = parse_status_paths(status.status_text);
  std::string summary_failure, diff_failure;
  status.diff_stat = diff_or_failure(git, kDiffSummary, summary_failure);
  status.diff = diff_or_failure(git, kDiff, diff_failure);
  // The diff's own failure is the one shown in its place.
  status.diff_error = diff_failure.empty() ? summary_failure : diff_failure;
  return status;
}

void register_git_commands(Dispatcher& dispatcher, GitLimits limits) {
  dispatcher.add("git_status", [limits](const CommandArgs& args) { return json(git_status(args.text("path"), limits)); });
  dispatcher.add("git_changed_files", [limits](const CommandArgs& args) {
    return json(parse_status_paths(GitQuery(args.text("path"), limits).output(kShortStatus)));
  });
  dispatcher.add("git_diff", [limits](const CommandArgs& args) {
    return json(GitQuery(args.text("path"), limits).output(kDiff));
  });
  dispatcher.add("git_diff_stat", [limits](const CommandArgs& args) {
    return json(GitQuery(args.text("path"), limits).output(kDiffSummary));
  });
}

}  // namespace qm::review
