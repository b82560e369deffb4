#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "platform/run_captured.hpp"
#include "review/git_queries.hpp"
#include "support/hostile_git.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Runs a shell script (plain git, no protections) to set a fixture up.
void sh(const fs::path& dir, const std::string& script) {
  const auto run = qm::platform::run_captured("sh", {"-ec", script}, dir);
  ASSERT_EQ(run.exit_code, 0) << script << "\n" << run.err;
}

// The user's own git configuration must not change what the fixtures print.
class GitQueries : public AppFixture {
 protected:
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  const std::string identity = "git config user.email t@example.invalid; git config user.name t; ";

  json status_of(const fs::path& folder) { return ok("git_status", {{"path", folder.string()}}); }
};

json git_status_json(const std::string& branch, const Strings& files, const std::string& status,
                     const std::string& stat, const std::string& diff, const std::string& diff_error = "") {
  return json{{"branch", branch}, {"changedFiles", files}, {"statusText", status},
              {"diffStat", stat}, {"diff", diff},          {"diffError", diff_error}};
}

// One working copy with every kind of change, seen from its top and from a folder inside it.
TEST_F(GitQueries, WorkingCopyChangesAreReportedExactly) {
  write_file(dir.path() / "secret.txt", "SECRET\n");
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo / "sub");
  sh(repo,
     "git init -q -b main; " + identity +
         "printf 'one\\n' > README.md; printf 'a\\n' > staged.txt; printf 'moved\\n' > old.txt; "
         "printf '\\000\\001\\002' > image.bin; ln -s ../secret.txt escape; printf 'inner\\n' > sub/inner.txt; "
         "git add -A; git commit -qm one; "
         "printf 'one\\ntwo\\n' > README.md; printf 'b\\n' > staged.txt; git add staged.txt; git mv old.txt new.txt; "
         "printf '\\000\\011\\002' > image.bin; ln -sfn ../secret2.txt escape; printf 'new\\n' > untracked.txt");

  const std::string status =
      " M README.md\n M escape\n M image.bin\nR  old.txt -> new.txt\nM  staged.txt\n?? untracked.txt\n";
  const std::string stat =
      " README.md |   1 +\n escape    |   2 +-\n image.bin | Bin 3 -> 3 bytes\n"
      " 3 files changed, 2 insertions(+), 1 deletion(-)\n";
  // The link's own text, never the file it points to; the staged change is not in the diff.
  const std::string diff =
      "diff --git a/README.md b/README.md\nindex 5626abf..814f4a4 100644\n--- a/README.md\n+++ b/README.md\n"
      "@@ -1 +1,2 @@\n one\n+two\n"
      "diff --git a/escape b/escape\nindex 54707ca..ac9a0db 120000\n--- a/escape\n+++ b/escape\n"
      "@@ -1 +1 @@\n-../secret.txt\n\\ No newline at end of file\n+../secret2.txt\n\\ No newline at end of file\n"
      "diff --git a/image.bin b/image.bin\nindex 8352675..c5793f9 100644\n"
      "Binary files a/image.bin and b/image.bin differ\n";
  const Strings files = {"README.md", "escape", "image.bin", "old.txt -> new.txt", "staged.txt", "untracked.txt"};
  EXPECT_EQ(status_of(repo), git_status_json("main", files, status, stat, diff));
  EXPECT_EQ(ok("git_changed_files", {{"path", repo.string()}}), json(files));
  EXPECT_EQ(ok("git_diff", {{"path", repo.string()}}), diff);
  EXPECT_EQ(ok("git_diff_stat", {{"path", repo.string()}}), stat);

  // From a folder inside: status names paths from that folder, the summary still covers the whole
  // working copy, the diff only the folder (unchanged here).
  const std::string sub_status =
      " M ../README.md\n M ../escape\n M ../image.bin\nR  ../old.txt -> ../new.txt\nM  ../staged.txt\n"
      "?? ../untracked.txt\n";
  const Strings sub_files = {"../README.md", "../escape",    "../image.bin", "../old.txt -> ../new.txt",
                             "../staged.txt", "../untracked.txt"};
  EXPECT_EQ(status_of(repo / "sub"), git_status_json("main", sub_files, sub_status, stat, ""));
  EXPECT_EQ(ok("git_diff", {{"path", (repo / "sub").string()}}), "");
}

TEST_F(GitQueries, DetachedHeadHasAnEmptyBranch) {
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main; " + identity +
               "echo a > a.txt; git add a.txt; git commit -qm one; git checkout -q --detach; echo b > a.txt; "
               "git add a.txt");
  EXPECT_EQ(status_of(repo), git_status_json("", {"a.txt"}, "M  a.txt\n", "", ""));
}

// git's variables from the program's start (a hook or alias that started it, a user's shell) would
// show another index or repository, and configuration given to that invocation could hide
// changes: the review reads the folder's own working copy as its own configuration says.
TEST_F(GitQueries, StartingEnvironmentDoesNotRedirectGit) {
  const fs::path repo = dir.path() / "repo";
  const fs::path other = dir.path() / "other";
  fs::create_directories(repo);
  fs::create_directories(other);
  sh(dir.path(), "git init -q -b main other; cd repo; git init -q -b main; " + identity +
                     "echo a > a.txt; git add a.txt; git commit -qm one; echo s > staged.txt; git add staged.txt; "
                     "echo u > untracked.txt");
  ScopedEnv git_dir{"GIT_DIR", (other / ".git").string()};
  ScopedEnv work_tree{"GIT_WORK_TREE", other.string()};
  ScopedEnv index{"GIT_INDEX_FILE", (dir.path() / "no-index").string()};
  ScopedEnv objects{"GIT_OBJECT_DIRECTORY", (dir.path() / "no-objects").string()};
  ScopedEnv config{"GIT_CONFIG_PARAMETERS", "'status.showuntrackedfiles'='no'"};
  EXPECT_EQ(status_of(repo), git_status_json("main", {"staged.txt", "untracked.txt"}, "A  staged.txt\n?? untracked.txt\n", "", ""));
  EXPECT_EQ(ok("git_changed_files", {{"path", repo.string()}}), json(Strings{"staged.txt", "untracked.txt"}));
}

// Outside a working copy, or where git cannot start, every query answers the failure (an empty
// status would read as "no changes"): git's own error output as printed, or the system's text.
// Outside a working copy that is git's message that the folder is not a repository, also for the
// diffs (where git itself would turn to comparing two paths and print its usage).
TEST_F(GitQueries, FailuresAreTheAnswer) {
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  const fs::path no_git = dir.path() / "no-git";
  fs::create_directories(no_git);
  const std::string no_start = "No such file or directory";
  struct Case {
    const char* what;
    fs::path folder;
    std::string path_variable;
    std::string error;
    bool status_too;  // git_status answers a folder in no repository without an error
  };
  const Case cases[] = {
      {"outside any repository", plain, env_text("PATH"),
       "fatal: not a git repository (or any of the parent directories): .git\n", false},
      {"missing folder", dir.path() / "missing", env_text("PATH"), no_start, true},
      {"no git on PATH", plain, no_git.string(), no_start, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path{"PATH", c.path_variable};
    for (const char* command : {"git_status", "git_changed_files", "git_diff", "git_diff_stat"}) {
      if (!c.status_too && command == std::string_view("git_status")) continue;
      EXPECT_EQ(err(command, {{"path", c.folder.string()}}), c.error) << command;
    }
  }
}

// A folder in no repository at all is no error for the status: nothing to review. A repository
// that git fails on stays an error, though git's message for a broken `.git` link is the same as
// for a plain folder.
TEST_F(GitQueries, APlainFolderHasNoChangesAndABrokenRepositoryIsAnError) {
  sh(dir.path(),
     "mkdir -p plain/inside broken-link broken-file; ln -s ../missing broken-link/.git; "
     "echo 'gitdir: " + (dir.path() / "missing").string() + "' > broken-file/.git; "
     "git init -q -b main corrupt; cd corrupt; " + identity +
         "echo a > a.txt; git add -A; git commit -qm one; echo garbage > .git/index");
  struct Case {
    const char* folder;
    std::string error;  // empty: answers the plain status
  };
  const Case cases[] = {
      {"plain", ""},
      {"plain/inside", ""},
      {"broken-link", "fatal: not a git repository (or any of the parent directories): .git\n"},
      {"broken-file", "fatal: not a git repository: " + (dir.path() / "missing").string() + "\n"},
      {"corrupt", "fatal: .git/index: index file smaller than expected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = (dir.path() / c.folder).string();
    if (c.error.empty()) {
      EXPECT_EQ(status_of(folder), git_status_json("unknown", {}, "", "", "", ""));
    } else {
      EXPECT_EQ(err("git_status", {{"path", folder}}), c.error);
    }
  }
}

// A diff that cannot be read leaves the rest of the status whole and says why in its place:
// past the output cap (a 35 MB diff), or git's own error (a lost object).
TEST_F(GitQueries, ADiffThatCannotBeReadIsLeftOutWithTheReason) {
  sh(dir.path(),
     "git init -q -b main big; cd big; " + identity +
         "echo one > big.txt; echo kept > small.txt; git add -A; git commit -qm one; "
         "yes 'a line of the big change, repeated to make a diff past the limit' | head -c 35000000 > big.txt; "
         "echo new > untracked.txt; cd ..; "
         "git init -q -b main lost; cd lost; " + identity +
         "echo one > a.txt; git add -A; git commit -qm one; sha=$(git rev-parse HEAD:a.txt); "
         "rm .git/objects/$(echo $sha | cut -c1-2)/$(echo $sha | cut -c3-); printf 'one\ntwo\n' > a.txt; "
         "echo $sha > ../lost-object");
  const std::string lost = read_file(dir.path() / "lost-object").substr(0, 40);

  const json big = status_of(dir.path() / "big");
  EXPECT_EQ(big["branch"], "main");
  EXPECT_EQ(big["statusText"], " M big.txt\n?? untracked.txt\n");
  EXPECT_EQ(big["changedFiles"], (Strings{"big.txt", "untracked.txt"}));
  EXPECT_TRUE(big["diffStat"].get<std::string>().starts_with(" big.txt | ")) << big["diffStat"];
  EXPECT_EQ(big["diff"], "");
  EXPECT_EQ(big["diffError"], "git output is larger than 33554432 bytes");

  EXPECT_EQ(status_of(dir.path() / "lost"),
            git_status_json("main", {"a.txt"}, " M a.txt\n", "", "", "fatal: unable to read " + lost + "\n"));
}

// A repository's configuration names a program for every way git offers; none may run, the
// index stays as it was, and the answers are the plain ones.
TEST_F(GitQueries, HostileRepositoryRunsNothing) {
  const fs::path repo = dir.path() / "repo";
  const fs::path marker = dir.path() / "ran";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main; " + identity +
               "echo '*.txt filter=evil diff=evil' > .gitattributes; echo one > a.txt; git add -A; git commit -qm one");
  for (const auto& [key, value] : hostile_git_config(marker)) {
    const auto run = qm::platform::run_captured("git", {"config", key, value}, repo);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-commit"}) {
    write_file(repo / ".git/hooks" / hook, "#!/bin/sh\necho " + std::string(hook) + " >> " + marker.string() + "\n");
    fs::permissions(repo / ".git/hooks" / hook, fs::perms::owner_all);
  }
  // Same size, new time: git has to read the file (through the clean filter, were it kept).
  write_file(repo / "a.txt", "uno\n");
  const std::string index_before = read_file(repo / ".git/index");
  const auto index_time = fs::last_write_time(repo / ".git/index");

  const std::string stat = " a.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n";
  const std::string diff =
      "diff --git a/a.txt b/a.txt\nindex 5626abf..e438487 100644\n--- a/a.txt\n+++ b/a.txt\n"
      "@@ -1 +1 @@\n-one\n+uno\n";
  EXPECT_EQ(status_of(repo), git_status_json("main", {"a.txt"}, " M a.txt\n", stat, diff));
  EXPECT_EQ(ok("git_changed_files", {{"path", repo.string()}}), json(Strings{"a.txt"}));
  EXPECT_EQ(ok("git_diff", {{"path", repo.string()}}), diff);
  EXPECT_EQ(ok("git_diff_stat", {{"path", repo.string()}}), stat);

  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  EXPECT_EQ(read_file(repo / ".git/index"), index_before);
  EXPECT_EQ(fs::last_write_time(repo / ".git/index"), index_time);
}

// The review shows the folder's own working copy only. A repository whose core.worktree points
// outside, or a .git file or link naming another project's repository, would show that folder's
// files or the other repository's content: every query refuses. Worktrees made by
// git worktree add, and a submodule opened on its own, are the folder's own.
TEST_F(GitQueries, OnlyTheFoldersOwnWorkingCopyIsShown) {
  write_file(dir.path() / "outside/secret.txt", "SECRET\n");
  sh(dir.path(),
     "git init -q -b main other; cd other; " + identity +
         "echo HIDDEN > hidden.txt; git add -A; git commit -qm one; git worktree add -q -b linked ../linked; cd ..; "
         "echo changed > linked/hidden.txt; "
         "git init -q -b main worktree-outside; cd worktree-outside; " + identity +
         "echo a > secret.txt; git add -A; git commit -qm one; git config core.worktree " +
         (dir.path() / "outside").string() + "; cd ..; "
         "mkdir -p gitdir-file gitdir-file-relative gitdir-link; echo 'gitdir: " + (dir.path() / "other/.git").string() +
         "' > gitdir-file/.git; echo 'gitdir: ../other/.git' > gitdir-file-relative/.git; "
         "ln -s ../other/.git gitdir-link/.git; "
         // A worktree's own .git file copied elsewhere names a repository that names another folder.
         "mkdir -p copied-worktree; cp linked/.git copied-worktree/.git; "
         // A repository inside another one whose working tree is the outer one's.
         "git init -q -b main above; git init -q -b main above/inner; cd above/inner; " + identity +
         "echo a > a.txt; git add -A; git commit -qm one; git config core.worktree " +
         (dir.path() / "above").string());
  const fs::path marker = dir.path() / "ran";
  ASSERT_NO_FATAL_FAILURE(make_repository_with_hostile_submodule(dir.path(), marker));

  struct Case {
    const char* folder;
    std::string refusal;  // empty: the folder's own working copy
    std::string status;
  };
  const std::string worktree_outside_top = fs::canonical(dir.path() / "outside").string();
  const std::string other_git = fs::canonical(dir.path() / "other/.git").string();
  const auto elsewhere = [&](const std::string& repository, const char* folder) {
    return "the repository " + repository + " does not name " + fs::canonical(dir.path() / folder).string() +
           " as its working tree";
  };
  const Case cases[] = {
      {"worktree-outside", "git's working tree " + worktree_outside_top + " does not hold this folder", ""},
      {"gitdir-file", elsewhere(other_git, "gitdir-file"), ""},
      {"gitdir-file-relative", elsewhere(other_git, "gitdir-file-relative"), ""},
      {"gitdir-link", elsewhere(other_git, "gitdir-link"), ""},
      {"copied-worktree", elsewhere(other_git + "/worktrees/linked", "copied-worktree"), ""},
      {"above/inner",
       fs::canonical(dir.path() / "above").string() + "/.git is not the repository " +
           fs::canonical(dir.path() / "above/inner/.git").string(),
       ""},
      {"other", "", ""},
      {"linked", "", " M hidden.txt\n"},
      {"repo/sub", "", " M s.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = (dir.path() / c.folder).string();
    if (c.refusal.empty()) {
      const json status = status_of(folder);
      EXPECT_EQ(status["statusText"], c.status);
      EXPECT_NE(status["branch"], "unknown");
      continue;
    }
    for (const char* command : {"git_status", "git_changed_files", "git_diff", "git_diff_stat"}) {
      EXPECT_EQ(err(command, {{"path", folder}}), c.refusal) << command;
    }
  }
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

TEST(StatusPaths, EntriesFollowTheLineRule) {
  const std::pair<std::string, Strings> cases[] = {
      {"?? new.txt\n M src/app.ts\nR  old.txt -> new.txt\n", {"new.txt", "src/app.ts", "old.txt -> new.txt"}},
      {" M a.txt\r\n?? b.txt\r\n", {"a.txt", "b.txt"}},                 // Windows line ends
      {" M last", {"last"}},                                              // no final newline
      {"M\n??\n", {}},                                                    // too short
      {"?? \n", {""}},                                                    // exactly three bytes
      {"?? \"sp ace.txt\"  \n", {"\"sp ace.txt\""}},                     // quoted, trimmed
      {"M \xC3\xA9x\n?? \xC3\xA9\n", {"\xC3\xA9"}},                       // fourth byte inside a character
      {"\n\n", {}},
      {"", {}},
  };
  for (const auto& [text, entries] : cases) EXPECT_EQ(qm::review::parse_status_paths(text), entries) << text;
}

// A fake git first on PATH, with its own process group members; the commands give up at the
// limits and take the group down.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override { qm::review::register_git_commands(dispatcher, limits); }

  void fake_git(const std::string& body) {
    write_file(bin.path() / "git", "#!/bin/sh\n" + body);
    fs::permissions(bin.path() / "git", fs::perms::owner_all);
  }

  TempDir bin{"qm-fake-git"};
  TempDir work{"qm-git-work"};
  ScopedEnv path{"PATH", bin.str() + ":" + env_text("PATH")};
  const qm::review::GitLimits limits{1000ms, 1 << 20};
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
};

TEST_F(FakeGit, SlowAndFloodingGitAreStopped) {
  const fs::path children = work.path() / "children";
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"slow", "sleep 30 & echo $! >> " + children.string() + "\nwait\n", "git did not finish within 1 s"},
      {"flooding stdout", "yes\n", "git output is larger than 1048576 bytes"},
      {"flooding stderr", "yes >&2\n", "git output is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_git(c.body);
    const auto started = std::chrono::steady_clock::now();
    for (const char* command : {"git_status", "git_changed_files", "git_diff", "git_diff_stat"}) {
      EXPECT_EQ(err(dispatcher, command, {{"path", work.str()}}), c.error) << command;
    }
    // Four commands, each within its one budget.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * limits.time + 2s);
  }
  std::istringstream pids(read_file(children));
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) EXPECT_TRUE(wait_until_ended(pid)) << pid;
  EXPECT_GE(count, 4);
}

// The program's own limits and texts.
TEST_F(GitQueries, ProgramLimitsAreTenSecondsAnd32MiB) {
  TempDir bin{"qm-fake-git"};
  ScopedEnv path{"PATH", bin.str() + ":" + env_text("PATH")};
  const auto fake = [&](const std::string& body) {
    write_file(bin.path() / "git", "#!/bin/sh\n" + body);
    fs::permissions(bin.path() / "git", fs::perms::owner_all);
  };
  fake("head -c 40000000 /dev/zero\n");
  EXPECT_EQ(err("git_diff", {{"path", dir.str()}}), "git output is larger than 33554432 bytes");
  fake("sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(err("git_diff", {{"path", dir.str()}}), "git did not finish within 10 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
}

}  // namespace
