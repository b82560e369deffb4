#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

// How a run ended: on its own, or killed (with its whole process group) by one of the limits.
enum class RunEnd { Exited, TimedOut, OutputTooLarge };

// What a finished program left: its exit code (128 + the signal when a signal ended it) and
// everything it wrote, as raw bytes.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
  RunEnd end = RunEnd::Exited;
};

struct RunOptions {
  // Zero: no limit. Past it the program's process group is killed and the run ends TimedOut.
  std::chrono::milliseconds timeout{0};
  // Zero: no cap. A stream growing past it kills the process group; the run ends OutputTooLarge.
  std::size_t output_cap = 0;
  // Variables set (a value) or removed (no value) for the program, on top of our environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Called with the program's process group once it runs, and with 0 once it has ended.
  std::function<void(pid_t group)> on_group;
};

// Runs `program` (a path, or a name looked up in the absolute folders of the run's PATH) with
// `args` in the folder `cwd`, standard input from /dev/null, in a process group of its own, and
// waits for it while collecting both outputs.
// Throws std::system_error when the program cannot be started (not found, not executable, bad
// folder).
CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const RunOptions& options = {});

}  // namespace qm::platform
