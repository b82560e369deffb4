#pragma once
// A repository configuration that names a program for every way git offers to run one (the
// fsmonitor, filter drivers, a textconv, an external diff), plus the settings that change what
// status and diff print. Each program appends its role to `marker`, so a test sees what ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_captured.hpp"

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

// Makes `root`/repo, a repository with the submodule "sub" whose own configuration
// (repo/.git/modules/sub/config) names hostile_git_config's programs for its files and whose hooks
// append their names to `marker`. The submodule's tracked file is changed (same size, new time),
// so a status of the parent that looks inside the submodule reads it through the filter.
// Built with plain git before anything hostile is set.
inline void make_repository_with_hostile_submodule(const std::filesystem::path& root,
                                                   const std::filesystem::path& marker) {
  const std::string identity = "-c user.email=t@example.invalid -c user.name=t";
  const std::string script =
      "git init -q -b main sub-origin; cd sub-origin; echo '*.txt filter=evil diff=evil' > .gitattributes; "
      "echo one > s.txt; git add -A; git " + identity + " commit -qm one; cd ..; "
      "git init -q -b main repo; cd repo; echo p > p.txt; git add p.txt; "
      "git -c protocol.file.allow=always submodule add -q ../sub-origin sub; git " + identity + " commit -qm p";
  const auto setup = qm::platform::run_captured("sh", {"-ec", script}, root);
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  const std::filesystem::path sub = root / "repo" / "sub";
  for (const auto& [key, value] : hostile_git_config(marker)) {
    const auto run = qm::platform::run_captured("git", {"config", key, value}, sub);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  const std::filesystem::path hooks = root / "repo" / ".git" / "modules" / "sub" / "hooks";
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-commit"}) {
    std::ofstream(hooks / hook) << "#!/bin/sh\necho sub-" << hook << " >> " << marker.string() << "\n";
    std::filesystem::permissions(hooks / hook, std::filesystem::perms::owner_all);
  }
  std::ofstream(sub / "s.txt") << "uno\n";
}

}  // namespace qm_test
