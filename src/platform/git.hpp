#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_captured.hpp"

namespace qm::platform {

// Runs git so that no program a repository's or a submodule's configuration names can run:
// optional locks off, the fsmonitor, hooks and submodule recursion off, every configured filter
// driver emptied; `diff` also gets --no-ext-diff --no-textconv --no-color and `status`
// -c color.status=false -c status.submoduleSummary=false --no-branch; both pass over the
// content of submodules (--ignore-submodules=dirty: a submodule at another commit still shows),
// and diff shows a submodule as its commits (--submodule=short).
// `args` starts with the subcommand. The run has a time limit and an output cap per stream
// (RunOptions; past either the process group is killed), shared with the listing of the filter
// drivers; a listing cut short by a limit is the answer, and the command itself does not run.
// It never asks for credentials.
// Throws std::system_error when git cannot be started.
CapturedRun run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout, std::size_t output_cap);

// Several git runs in one folder, as run_git makes them, with the filter drivers listed once: the
// first run lists them (a listing cut short is that run's answer and is tried again next time).
class GitSession {
 public:
  explicit GitSession(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  CapturedRun run(const std::vector<std::string>& args, std::chrono::milliseconds timeout, std::size_t output_cap);

 private:
  std::filesystem::path cwd_;
  std::optional<std::vector<std::string>> filters_;
};

// The full argument list run_git gives git for `args`, when the configuration in `cwd` lists
// the filter drivers `filter_names`.
std::vector<std::string> safe_git_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& filter_names);

}  // namespace qm::platform
