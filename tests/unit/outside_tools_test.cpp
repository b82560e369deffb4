// Outside programs that the back-end starts by name, met by a repository that ships its own.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/git.hpp"
#include "support/hostile_git.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;

// The user's own git configuration stays out of what the fixtures print.
class OutsideTools : public AppFixture {
 protected:
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

// A repository with an executable named like each outside tool at its top, and a submodule
// whose own configuration names a filter, an fsmonitor, a textconv, an external diff and hooks.
// Whether PATH ends in ':' or names the folder a program runs in some other way, every git
// query and the graphify set-up run the system's tools or none: nothing of the repository's.
TEST_F(OutsideTools, HostileRepositoryRunsNothingWhateverPathSays) {
  const fs::path marker = dir.path() / "ran";
  ASSERT_NO_FATAL_FAILURE(make_repository_with_hostile_submodule(dir.path(), marker));
  const fs::path repo = dir.path() / "repo";
  for (const char* tool : {"git", "npm", "npx", "nodesify-graphify", "nodesify-graphify.cmd", "sh", "bash"}) {
    write_file(repo / tool, "#!/bin/sh\necho top-" + std::string(tool) + " >> " + marker.string() + "\n");
    fs::permissions(repo / tool, fs::perms::owner_all);
  }
  const std::string real = env_text("PATH");
  for (const std::string& path : {real + ":", ":" + real, real + "::", ".:" + real}) {
    SCOPED_TRACE(path);
    ScopedEnv search{"PATH", path};
    const json status = ok("git_status", {{"path", repo.string()}});
    EXPECT_EQ(status["branch"], "main");
    // The tools are untracked files; the submodule's changed file is passed over.
    const auto files = status["changedFiles"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(files.begin(), files.end(), "npm"), files.end()) << status.dump();
    EXPECT_EQ(std::find(files.begin(), files.end(), "sub"), files.end()) << status.dump();
    EXPECT_EQ(ok("git_changed_files", {{"path", repo.string()}}), json(files));
    EXPECT_EQ(ok("git_diff", {{"path", repo.string()}}), "");
    EXPECT_EQ(ok("git_diff_stat", {{"path", repo.string()}}), "");
    EXPECT_EQ(ok("install_graphify", {{"projectPath", repo.string()}}),
              "Graphify instructions were installed, but the graph command could not run: program not found");
    // The submodule opened as a project of its own.
    EXPECT_EQ(ok("git_status", {{"path", (repo / "sub").string()}})["statusText"], " M s.txt\n");
  }

  // A submodule at another commit still shows, as its commits.
  ScopedEnv name{"GIT_AUTHOR_NAME", "t"}, email{"GIT_AUTHOR_EMAIL", "t@example.invalid"};
  ScopedEnv committer{"GIT_COMMITTER_NAME", "t"}, committer_email{"GIT_COMMITTER_EMAIL", "t@example.invalid"};
  const auto commit = qm::platform::run_git(repo / "sub", {"commit", "-qam", "two"}, std::chrono::seconds(10), 1 << 20);
  ASSERT_EQ(commit.exit_code, 0) << commit.err;
  const json moved = ok("git_status", {{"path", repo.string()}});
  EXPECT_NE(moved["statusText"].get<std::string>().find(" M sub\n"), std::string::npos) << moved.dump();
  EXPECT_NE(moved["diff"].get<std::string>().find("+Subproject commit "), std::string::npos) << moved.dump();
  EXPECT_NE(moved["diffStat"].get<std::string>().find(" sub | 2 +-"), std::string::npos) << moved.dump();
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

}  // namespace
