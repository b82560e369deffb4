#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace qm::platform {

// What a finished program left: its exit code (128 + the signal when a signal ended it) and
// everything it wrote, as raw bytes.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs `program` (looked up on PATH) with `args` in the folder `cwd`, standard input from
// /dev/null, and waits for it while collecting both outputs. Throws std::system_error when the
// program cannot be started (not found, not executable, bad folder).
CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd);

}  // namespace qm::platform
