#include <signal.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/child_environment.hpp"
#include "platform/git.hpp"
#include "platform/program_lookup.hpp"
#include "platform/run_captured.hpp"
#include "support/hostile_git.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;
using qm::platform::RunEnd;
using qm::platform::RunOptions;
using qm::platform::run_captured;

TEST(ProcessRunner, TimeLimitEndsTheWholeProcessGroup) {
  TempDir dir;
  RunOptions options;
  options.timeout = 300ms;
  // A background child that keeps the pipes open, as a stray helper of a tool would.
  const auto started = std::chrono::steady_clock::now();
  // The sleep inherits the output pipes, so ending only the shell would leave them open for 30
  // seconds. Its process id goes to a file, which lets the test check that the child ended as
  // well.
  const auto run = run_captured("sh", {"-c", "sleep 30 & echo $! > child; echo started; wait"}, dir.path(), options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(run.end, RunEnd::TimedOut);
  // Output captured before the time limit is kept.
  EXPECT_EQ(run.out, "started\n");
  const pid_t child = std::stoi(read_file(dir.path() / "child"));
  EXPECT_TRUE(wait_until_ended(child));
}

TEST(ProcessRunner, OutputCapStopsAFlood) {
  TempDir dir;
  RunOptions options;
  options.output_cap = 4096;
  const auto run = run_captured("sh", {"-c", "yes >&2"}, dir.path(), options);
  EXPECT_EQ(run.end, RunEnd::OutputTooLarge);
  // The output is not trimmed to the cap: what crossed the limit is still there. The flood goes to
  // stderr, so this also shows that the cap is not for stdout alone.
  EXPECT_GT(run.err.size(), 4096u);
  EXPECT_TRUE(run.out.empty());
}

TEST(ProcessRunner, EnvironmentIsSetAndRemovedPerRun) {
  TempDir dir;
  ScopedEnv kept{"QM_RUNNER_KEPT", "kept"};
  ScopedEnv removed{"QM_RUNNER_REMOVED", "there"};
  RunOptions options;
  // A value sets the variable for this run, and nullopt removes one that the child would otherwise
  // inherit. The script's ${...-unset} form prints unset only if the variable is absent, not if it
  // is merely empty.
  options.env = {{"QM_RUNNER_SET", "set"}, {"QM_RUNNER_REMOVED", std::nullopt}};
  const auto run = run_captured(
      "sh", {"-c", "echo \"$QM_RUNNER_KEPT/$QM_RUNNER_SET/${QM_RUNNER_REMOVED-unset}\"; exit 3"}, dir.path(), options);
  EXPECT_EQ(run.end, RunEnd::Exited);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "kept/set/unset\n");
}

TEST(ProcessRunner, VariablesKeptForTheWebProcessesReachNoRun) {
  TempDir dir;
  ScopedEnv other{"QM_RUNNER_OTHER", "other"};
  ScopedEnv web_only{"QM_RUNNER_WEB_ONLY", "web"};
  // Applies by name to a run with default options, so the variable stays set in this process while
  // the child does not see it.
  qm::platform::keep_from_children("QM_RUNNER_WEB_ONLY");
  const auto run = run_captured("sh", {"-c", "echo \"${QM_RUNNER_WEB_ONLY-unset}/$QM_RUNNER_OTHER\""}, dir.path());
  EXPECT_EQ(run.out, "unset/other\n");
}

// Only absolute folders of the search path count; a name with a "/" stands as it is.
TEST(ProgramLookup, FindsProgramsInAbsoluteFoldersOnly) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  for (const fs::path& file : {bin / "tool", dir.path() / "tool", bin / "plain"}) write_file(file, "#!/bin/sh\n");
  fs::permissions(bin / "tool", fs::perms::owner_all);
  fs::permissions(dir.path() / "tool", fs::perms::owner_all);
  const fs::path was = fs::current_path();
  // An executable tool also lies in this folder, so a lookup that read an empty entry, "." or
  // "bin" as relative to it would find something. The current folder belongs to the whole process
  // and is put back at the end; the checks in between are non-fatal so that this line is reached.
  fs::current_path(dir.path());
  struct Case {
    std::string name;
    std::string search_path;
    std::optional<std::string> found;
  };
  const std::string b = bin.string();
  const Case cases[] = {
      {"tool", b, b + "/tool"},
      {"tool", b + "/", b + "/tool"},
      {"tool", "/nowhere:" + b + ":", b + "/tool"},
      {"tool", "/nowhere:", std::nullopt},
      {"tool", ":/nowhere", std::nullopt},
      {"tool", "/nowhere::/elsewhere", std::nullopt},
      {"tool", ".:bin", std::nullopt},
      {"tool", "", std::nullopt},
      {"plain", b, std::nullopt},  // not executable
      {"bin", dir.str(), std::nullopt},  // a folder
      {"", b, std::nullopt},
      {"./tool", "/nowhere", "./tool"},
      {b + "/tool", "", b + "/tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qm::platform::find_program(c.name, c.search_path), c.found) << c.name << " in " << c.search_path;
  }
  fs::current_path(was);
}

// Programs started by name are never taken from the folder they run in, however PATH names it.
TEST(ProcessRunner, ProgramsAreNotFoundThroughEmptyOrRelativePathEntries) {
  TempDir dir;
  const fs::path marker = dir.path() / "ran";
  for (const char* name : {"git", "npm", "npx", "nodesify-graphify", "sh"}) {
    write_file(dir.path() / name, "#!/bin/sh\necho " + std::string(name) + " >> " + marker.string() + "\n");
    fs::permissions(dir.path() / name, fs::perms::owner_all);
  }
  for (const char* path : {"/nowhere:", ":/nowhere", "/nowhere::/nowhere", ".", "/nowhere:."}) {
    ScopedEnv search{"PATH", path};
    for (const char* name : {"git", "npm", "npx", "nodesify-graphify", "sh"}) {
      try {
        // A program that cannot be found is reported by an exception, not by an exit code, so the
        // line after this is reached only if something started.
        run_captured(name, {}, dir.path());
        ADD_FAILURE() << name << " started with PATH " << path;
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT) << name;
      }
    }
    // The run's own PATH is the one searched.
    RunOptions options;
    // The run's PATH offers nothing while the process's own names the system folders. A search
    // through the wrong one could find an installed npm and would not throw.
    options.env = {{"PATH", std::string(path)}};
    ScopedEnv real{"PATH", "/usr/bin:/bin"};
    EXPECT_THROW(run_captured("npm", {}, dir.path(), options), std::system_error) << path;
  }
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// A repository whose configuration names programs for every hook git offers: none may run.
TEST(GitRunner, RepositoryConfigurationRunsNothing) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  const fs::path marker = dir.path() / "ran";
  // Calls git without run_git's protections, so it serves only for init and config, before the
  // attributes, the files and the hook exist.
  const auto git = [&](std::vector<std::string> args) {
    const auto run = run_captured("git", args, repo);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  };
  fs::create_directories(repo);
  git({"init", "-q"});
  for (const auto& [key, value] : hostile_git_config(marker)) {
    git({"config", key, value});
  }
  git({"config", "user.email", "t@example.invalid"});
  git({"config", "user.name", "t"});
  // A configured filter or diff driver is used only for files that an attribute assigns to it;
  // without this line the configuration would not be put to the test.
  write_file(repo / ".gitattributes", "*.txt filter=evil diff=evil\n");
  write_file(repo / "a.txt", "one\n");
  write_file(repo / ".git/hooks/pre-commit", "#!/bin/sh\necho hook >> " + marker.string() + "\n");
  // Git passes over a hook that is not executable, and the marker would then prove nothing.
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  // Set up with the same protections, so the fixture itself runs nothing either.
  for (auto args : std::vector<std::vector<std::string>>{{"add", "-A"}, {"commit", "-q", "-m", "one"}}) {
    const auto run = qm::platform::run_git(repo, args, 10s, 1 << 20);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  write_file(repo / "a.txt", "two\n");
  // Taken after the last change to the work tree. A plain status may refresh the index and write
  // it back, so an equal time afterwards shows that the queries only read.
  const auto index_before = fs::last_write_time(repo / ".git/index");

  const auto status = qm::platform::run_git(repo, {"status", "--porcelain=v1"}, 10s, 1 << 20);
  const auto diff = qm::platform::run_git(repo, {"diff"}, 10s, 1 << 20);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, " M a.txt\n");
  EXPECT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_NE(diff.out.find("-one\n+two\n"), std::string::npos) << diff.out;
  // No escape character means no colour codes in the diff.
  EXPECT_EQ(diff.out.find('\x1b'), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  EXPECT_EQ(fs::last_write_time(repo / ".git/index"), index_before);
}

// The filter drivers are listed first; when a limit cuts that listing short they are unknown, so
// the command itself must not run (its filters would not be emptied).
TEST(GitRunner, ListingCutShortRunsNoCommand) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path marker = dir.path() / "ran";
  // This git floods its output when any argument is config and otherwise notes its arguments in
  // the marker. The marker therefore appears only if a command other than the listing was started.
  write_file(bin / "git", "#!/bin/sh\nfor a; do [ \"$a\" = config ] && exec yes; done\necho \"$@\" >> " +
                              marker.string() + "\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ScopedEnv path{"PATH", bin.string() + ":" + env_text("PATH")};
  // The endless listing passes the cap of 4096 bytes, and its OutputTooLarge becomes the result of
  // the whole call. Taking the cut listing for a complete one would let status run and create the
  // marker.
  const auto run = qm::platform::run_git(dir.path(), {"status"}, 10s, 4096);
  EXPECT_EQ(run.end, RunEnd::OutputTooLarge);
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

}  // namespace
