/*
 * Works out which of a fixed list of shells this machine has and describes them as JSON, with one
 * marked as default. Every candidate goes through the same lookup, and the login shell takes the
 * place of the one entry that has no program name.
 */
#include "terminal/shells.hpp"

#include <cstdlib>
#include <vector>

#include "platform/program_lookup.hpp"

namespace qm::terminal {
namespace {

struct Candidate {
  const char* id;
  const char* label;
  const char* program;  // nullptr: the login shell
};

// The ids and order of the pane's shell choices; the login shell stands where the system's
// default command prompt would.
const Candidate kCandidates[] = {
    {"pwsh", "PowerShell 7", "pwsh"},
    {"powershell", "Windows PowerShell", "powershell"},
    {"cmd", "Command Prompt", nullptr},
    {"git-bash", "Git Bash", "bash"},
    {"wsl", "WSL", "wsl"},
};

json shell_info(const std::string& id, const std::string& label, const std::string& path, bool is_default) {
  json info = json::object();
  info["id"] = id;
  info["label"] = label;
  info["path"] = path;
  info["default"] = is_default;
  return info;
}

}  // namespace

std::optional<std::string> find_executable(const std::string& name) {
  auto found = platform::find_program(name);
  if (found && !platform::is_executable_file(*found)) return std::nullopt;
  return found;
}

std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) {
    if (auto found = find_executable(shell)) return *found;
  }
  // Returned without a lookup, so a caller that needs to know it exists has to check, as
  // detect_shells does.
  return "/bin/sh";
}

json detect_shells() {
  const std::string login = login_shell();
  json found = json::array();
  bool have_default = false;
  for (const auto& candidate : kCandidates) {
    const bool is_login = candidate.program == nullptr;
    const auto path = is_login ? find_executable(login) : find_executable(candidate.program);
    if (!path) continue;
    found.push_back(shell_info(candidate.id, candidate.label, *path, is_login));
    have_default = have_default || is_login;
  }
  // Even the login shell failed its lookup here; it is offered unchecked so that the list is never
  // empty.
  if (found.empty()) return json::array({shell_info("default", login, login, true)});
  // Reached when the login shell was not found: with only pwsh and bash present, pwsh becomes the
  // default because it comes first in the table.
  if (!have_default) found[0]["default"] = true;
  return found;
}

}  // namespace qm::terminal
