#pragma once
// A repository configuration that names a program for every way git offers to run one (the
// fsmonitor, filter drivers, a textconv, an external diff), plus the settings that change what
// status and diff print. Each program appends its role to `marker`, so a test sees what ran.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm_test {

inline std::vector<std::pair<std::string, std::string>> hostile_git_config(const std::filesystem::path& marker) {
  const std::string tool = "sh -c 'echo $0 >> " + marker.string() + "'";
  return {{"core.fsmonitor", tool + " fsmonitor"},
          {"filter.evil.clean", tool + " clean"},
          {"filter.evil.smudge", tool + " smudge"},
          {"filter.evil.process", tool + " process"},
          {"filter.evil.required", "true"},
          {"diff.evil.textconv", tool + " textconv"},
          {"diff.external", tool + " external"},
          {"color.ui", "always"},
          {"status.branch", "true"}};
}

}  // namespace qm_test
