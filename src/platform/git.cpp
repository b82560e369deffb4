#include "platform/git.hpp"

#include <algorithm>
#include <optional>
#include <sstream>

#include "platform/child_environment.hpp"

namespace qm::platform {

namespace {

RunOptions git_options(std::chrono::milliseconds timeout, std::size_t output_cap) {
  RunOptions options;
  options.timeout = timeout;
  options.output_cap = output_cap;
  options.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  // Only the project's configuration and ours: a setting from the environment could hide changes
  // or name a program.
  for (std::string_view name : kGitConfigVariables) options.env.emplace_back(std::string(name), std::nullopt);
  return options;
}

std::vector<std::string> common_arguments() {
  return {"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
          "-c", "submodule.recurse=false"};
}

// Names of the filter drivers that any configuration git reads in `cwd` defines: a key
// "filter.NAME.KEY" gives NAME (which may itself hold dots).
// A listing that a limit cut short comes back as `stopped`: the filters are then unknown.
std::vector<std::string> configured_filter_names(const std::filesystem::path& cwd, std::chrono::milliseconds timeout,
                                                 std::size_t output_cap, std::optional<CapturedRun>& stopped) {
  std::vector<std::string> args = common_arguments();
  for (const char* a : {"config", "--name-only", "--get-regexp", "^filter\\."}) args.emplace_back(a);
  const CapturedRun run = run_captured("git", args, cwd, git_options(timeout, output_cap));
  std::vector<std::string> names;
  if (run.end != RunEnd::Exited) stopped = run;
  if (run.end != RunEnd::Exited || run.exit_code != 0) return names;
  std::istringstream lines(run.out);
  std::string key;
  while (std::getline(lines, key)) {
    const std::size_t first = key.find('.');
    const std::size_t last = key.rfind('.');
    if (first == std::string::npos || last <= first + 1) continue;
    std::string name = key.substr(first + 1, last - first - 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::vector<std::string> safe_git_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& filter_names) {
  std::vector<std::string> full = common_arguments();
  for (const std::string& name : filter_names) {
    for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      full.emplace_back("-c");
      full.push_back("filter." + name + key);
    }
  }
  const std::string subcommand = args.empty() ? std::string() : args.front();
  if (subcommand == "status") {
    for (const char* a : {"-c", "color.status=false", "-c", "status.submoduleSummary=false"}) full.emplace_back(a);
  }
  if (!args.empty()) full.push_back(subcommand);
  // A submodule's dirty state would take a git run inside it, under the submodule's own
  // configuration (its filters are not among ours); its commit is read without one.
  if (subcommand == "diff") {
    for (const char* a : {"--no-ext-diff", "--no-textconv", "--no-color", "--ignore-submodules=dirty",
                          "--submodule=short"}) {
      full.emplace_back(a);
    }
  } else if (subcommand == "status") {
    for (const char* a : {"--no-branch", "--ignore-submodules=dirty"}) full.emplace_back(a);
  }
  if (!args.empty()) full.insert(full.end(), args.begin() + 1, args.end());
  return full;
}

CapturedRun GitSession::run(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                            std::size_t output_cap) {
  const auto started = std::chrono::steady_clock::now();
  if (!filters_) {
    std::optional<CapturedRun> stopped;
    std::vector<std::string> names = configured_filter_names(cwd_, timeout, output_cap, stopped);
    // Without the full list a filter could run: the limit's end is the answer.
    if (stopped) return *stopped;
    filters_ = std::move(names);
  }
  // One budget for the listing and the run.
  std::chrono::milliseconds left = timeout;
  if (timeout.count() > 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    left = std::max(std::chrono::milliseconds(1), timeout - spent);
  }
  return run_captured("git", safe_git_arguments(args, *filters_), cwd_, git_options(left, output_cap));
}

CapturedRun run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout, std::size_t output_cap) {
  return GitSession(cwd).run(args, timeout, output_cap);
}

}  // namespace qm::platform
