/*
 * Exercises the opening of a project folder, from the path check through the scaffolding in
 * .quillmoor to the npm install of the MCP server there. The ProjectRoot tests call the folder
 * functions directly; the others send commands and then compare the answers, the events kept by
 * the fake handle and the files on disk. npm is a shell script found first on PATH, which tests
 * rewrite to fail, wait, log its runs or turn a link. A successful install is kept in a cache
 * folder of the test's own, so the script in place matters only until the cache is filled. The
 * fixture therefore sets up PATH, cache and handle before the first open.
 */
#include <algorithm>
#include <regex>
#include <set>

#include "core/command_error.hpp"
#include "filesystem/project_root.hpp"
#include "platform/run_captured.hpp"
#include "support/another_install.hpp"
#include "support/ipc_child.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
namespace qfs = qm::filesystem;

// The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
// variant bits. Capital letters do not match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// The fraction is absent or has exactly 3, 6 or 9 digits, and UTC must be written as +00:00; a
// trailing Z does not match.
const std::regex kRfc3339("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?\\+00:00$");

// Catches CommandError alone, so an exception of another type still fails the test. The fixed text
// for the good case makes a missing error show up as a plain mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const qm::CommandError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ProjectRoot, CanonicalFolderOrError) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "app");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  write_file(dir.path() / "file.txt", "x");
  // Made canonical because the temporary folder may itself lie behind a link, and project_root
  // resolves every link on the way.
  const fs::path real = fs::canonical(dir.path() / "real" / "app");
  EXPECT_EQ(qfs::project_root(dir.str() + "/alias/app/"), real);
  EXPECT_EQ(qfs::project_root(dir.str() + "/real/./app"), real);
  // The empty path must be refused like the others and not be taken for the current folder.
  for (const std::string& bad : {dir.str() + "/file.txt", dir.str() + "/missing", std::string()}) {
    EXPECT_EQ(error_of([&] { qfs::project_root(bad); }), "Project path is not a directory") << bad;
  }
}

// ensure_real_folder creates what is missing, while find_real_folder only looks and answers
// nullopt. Both refuse a link on the way, and both take the root as already canonical here.
TEST(ProjectRoot, FoldersToWriteAreRealFoldersInside) {
  TempDir dir;
  TempDir outside;
  const fs::path root = fs::canonical(dir.path());
  EXPECT_EQ(qfs::ensure_real_folder(root, ".quillmoor/memory"), root / ".quillmoor" / "memory");
  EXPECT_TRUE(fs::is_directory(root / ".quillmoor" / "memory"));
  EXPECT_EQ(qfs::find_real_folder(root, ".quillmoor/memory"), root / ".quillmoor" / "memory");
  EXPECT_EQ(qfs::find_real_folder(root, ".codex/skills"), std::nullopt);
  // Checked before .codex is made as a link below: looking for a folder must not create any part
  // of its path.
  EXPECT_FALSE(fs::exists(root / ".codex"));

  fs::create_directory_symlink(outside.path(), root / ".codex");
  write_file(root / "notes", "x");
  EXPECT_EQ(error_of([&] { qfs::ensure_real_folder(root, ".codex/skills"); }),
            "Refusing to use .codex/skills: .codex is a symbolic link");
  EXPECT_EQ(error_of([&] { qfs::find_real_folder(root, ".codex/skills"); }),
            "Refusing to use .codex/skills: .codex is a symbolic link");
  // notes is the regular file written above, so the path cannot go on through it.
  EXPECT_EQ(error_of([&] { qfs::ensure_real_folder(root, "notes/x"); }), "Refusing to use notes/x: notes is not a folder");
  EXPECT_EQ(error_of([&] { qfs::ensure_real_folder(root, "../x"); }),
            "Refusing to use ../x: it leaves the project folder");
  // Following the .codex link would have created skills in here.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

class OpenProject : public AppFixture {
 protected:
  // The default npm just makes an empty node_modules, which counts as a good install. Tests that
  // need more replace the script before their first open.
  void SetUp() override {
    give_program_paths(handle);
    fake_npm("mkdir node_modules\n");
  }

  // The folders a program resolves at its start: the source tree's template, the test's cache.
  void give_program_paths(FakeHandle& program) const {
    program.set_resource_dir(qm::resolve_app_paths().resource_dir);
    // Has to match the folder a separate program derives from XDG_CACHE_HOME, so that both kinds
    // of run use one cache.
    program.set_cache_dir(tools.path() / "cache" / qm::kAppIdentifier);
  }

  // A project folder; the MCP server's install comes from a fake npm, once per test.
  fs::path project(const std::string& name) {
    const fs::path p = dir.path() / name;
    fs::create_directories(p);
    return p;
  }
  // Replaces the script for the npm runs that start afterwards. It needs the execute permission to
  // be found as a program on PATH.
  void fake_npm(const std::string& body) {
    write_file(tools.path() / "npm", "#!/bin/sh\n" + body);
    fs::permissions(tools.path() / "npm", fs::perms::owner_all);
  }

  // Declared before the two environment members, because both are built from its path.
  TempDir tools{"qm-open-tools"};
  // The folder comes first so that its npm wins. The old PATH stays behind it, as the scripts use
  // tools such as sleep and mkdir and one test runs git.
  ScopedEnv path_env{"PATH", tools.str() + ":" + env_text("PATH")};
  // The same cache for a headless driver, which resolves its folders from its environment.
  ScopedEnv cache_env{"XDG_CACHE_HOME", (tools.path() / "cache").string()};
};

TEST_F(OpenProject, TheMcpServerInstallIsReportedToThePage) {
  // Collects anew from all events since the start of the test, so the counts below are running
  // totals.
  const auto install_events = [&] {
    std::vector<json> found;
    for (const auto& e : handle.events()) {
      if (e.name == "mcp-server-install") found.push_back(e.payload);
    }
    return found;
  };
  // The first open waits for npm and says so; one that fails says how.
  fake_npm("echo 'npm error code E404' >&2\nexit 1\n");
  const std::string failing = project("failing").string();
  // The open must succeed although its install fails; the failure is told by the event and the
  // error file.
  ok("open_workspace", {{"path", failing}});
  auto events = install_events();
  // An ASSERT, because the next lines index both elements.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"projectPath", failing}, {"status", "installing"}, {"message", nullptr}}));
  EXPECT_EQ(events[1]["status"], "failed");
  EXPECT_EQ(events[1]["message"], read_file(fs::path(failing) / ".quillmoor/mcp-server/.install-error.txt"));
  EXPECT_NE(events[1]["message"].get<std::string>().find("npm error code E404"), std::string::npos);

  // Installed once, later opens take it from the cache: no npm, no event.
  fake_npm("mkdir node_modules\n");
  ok("open_project", {{"path", project("first").string()}});
  // Two events from the failed open plus one installing event make three. A failure is not cached,
  // so this open had to run npm, and its success sends no event of its own.
  EXPECT_EQ(install_events().size(), 3u);
  ok("open_project", {{"path", project("second").string()}});
  EXPECT_EQ(install_events().size(), 3u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "second/.quillmoor/mcp-server/node_modules"));
}

TEST_F(OpenProject, OpensWaitingForNpmHoldNoTaskWorker) {
  // Offline, npm retries for minutes: here it waits until the gate file exists, then fails.
  const fs::path started = dir.path() / "started";
  const fs::path gate = dir.path() / "gate";
  fs::create_directories(started);
  // Each run leaves an empty file named after its process id, so the number of files in started is
  // the number of npm runs. It then polls for the gate every 50 ms.
  fake_npm(": > \"" + started.string() + "/$$\"\n"
           "while [ ! -e \"" + gate.string() + "\" ]; do sleep 0.05; done\n"
           "echo 'npm error code EAI_AGAIN' >&2; exit 1\n");
  struct OpenedAtEnd {
    fs::path gate;
    ~OpenedAtEnd() { write_file(gate); }  // a failed check must not leave the opens waiting
  } opened{gate};
  // The distance from a folder's first entry to the end iterator is its number of entries.
  const auto started_count = [&] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(started), fs::directory_iterator()));
  };
  // Each comparison adds 0 or 1, so this counts the opens that have said they are installing.
  const auto waiting_count = [&] {
    std::size_t waiting = 0;
    for (const auto& e : handle.events()) waiting += e.name == "mcp-server-install" && e.payload["status"] == "installing";
    return waiting;
  };
  // Started before the opens, so that there is a running terminal to type into while they wait.
  ok("spawn_shell", {{"paneId", "typing"}, {"cwd", dir.str()}});

  // More opens than the task pool has workers, each on a project of its own.
  const int many = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  std::vector<std::string> paths;
  std::vector<std::future<qm::CommandResult>> held;
  // many is four more than the hardware threads, with at least 4 taken for those: 8 threads give
  // 12 opens. hardware_concurrency may answer 0, and then there are 8. Odd numbers use
  // open_project and even ones open_workspace, which the check of the answers relies on.
  for (int i = 0; i < many; ++i) {
    paths.push_back(project("held-" + std::to_string(i)).string());
    held.push_back(send(app, i % 2 ? "open_project" : "open_workspace", {{"path", paths.back()}}));
  }
  // All of them wait for npm, which runs once at a time for one lockfile.
  for (int i = 0; i < 3000 && (waiting_count() < static_cast<std::size_t>(many) || started_count() < 1); ++i) {
    // At most 3000 rounds of 10 ms, so about 30 seconds. The checks after the loop tell a timeout
    // from success.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting_count(), static_cast<std::size_t>(many));
  EXPECT_EQ(started_count(), 1u);
  // Typing and saves go on meanwhile.
  const auto within = std::chrono::seconds(5);
  // The gate is still shut here, so all the opens are pending. If they held the workers, this call
  // would get no answer within its five seconds.
  EXPECT_TRUE(qm_test::call(app.dispatcher(), "write_to_process", {{"paneId", "typing"}, {"input", "x"}}, within).ok);
  // A save answers too (this fixture opens no store, so the answer is that it is not open).
  EXPECT_NE(qm_test::call(app.dispatcher(), "update_settings", {{"key", "theme"}, {"value", "dark"}}, within).error,
            "no answer");

  // The gate file stays, so an npm run that starts later passes straight through it.
  write_file(gate);
  for (int i = 0; i < many; ++i) {
    ASSERT_EQ(held[i].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto answer = held[i].get();
    ASSERT_TRUE(answer.ok) << answer.error;  // a failed install does not fail the open
    // open_project answers with the project record itself, open_workspace with an object that
    // holds it under project.
    const json project = i % 2 ? answer.value : answer.value["project"];
    EXPECT_EQ(project["path"], paths[i]);
    EXPECT_NE(read_file(fs::path(paths[i]) / ".quillmoor/mcp-server/.install-error.txt").find("EAI_AGAIN"),
              std::string::npos);
  }
}

TEST_F(OpenProject, FirstOpensAtOnceShareOneInstall) {
  // npm logs its call, takes its time and writes a package.
  const fs::path log = dir.path() / "npm.log";
  // Appends one line per run, so counting newlines counts runs. The one-second sleep keeps the
  // first install going while the second open arrives.
  fake_npm("echo \"$PWD\" >> '" + log.string() + "'\nsleep 1\nmkdir -p node_modules/pkg\necho built > node_modules/pkg/index.js\n");
  const auto calls = [&] {
    // Before the first run there is no log, which counts as no calls.
    const std::string text = fs::exists(log) ? read_file(log) : std::string();
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto failures = [&] {
    std::size_t failed = 0;
    for (const auto& e : handle.events()) failed += e.name == "mcp-server-install" && e.payload["status"] == "failed";
    return failed;
  };
  // All opens are sent before any is waited for, or they would run one after another. A failed
  // ASSERT leaves this lambda only, not the test.
  const auto opens_at_once = [&](const std::vector<std::string>& paths) {
    std::vector<std::future<qm::CommandResult>> opens;
    for (const std::string& p : paths) opens.push_back(send(app, "open_project", {{"path", p}}));
    for (auto& open : opens) {
      ASSERT_EQ(open.wait_for(std::chrono::seconds(120)), std::future_status::ready);
      const auto answer = open.get();
      EXPECT_TRUE(answer.ok) << answer.error;
    }
  };
  const fs::path a = project("a");
  const fs::path b = project("b");
  opens_at_once({a.string(), b.string()});
  EXPECT_EQ(calls(), 1);
  for (const fs::path& p : {a, b}) {
    // Both projects must hold the complete package, including the one whose open did not run npm.
    EXPECT_EQ(read_file(p / ".quillmoor/mcp-server/node_modules/pkg/index.js"), "built\n") << p;
    EXPECT_FALSE(fs::exists(p / ".quillmoor/mcp-server/.install-error.txt")) << p;
  }
  // The cache entry stays valid: a third project runs no npm.
  ok("open_project", {{"path", project("c").string()}});
  EXPECT_EQ(calls(), 1);

  // Six opens of one new folder at once: one install, no false failure, no error file.
  const fs::path same = project("same");
  fake_npm("echo \"$PWD\" >> '" + log.string() + "'\nexit 1\n");  // any npm run now would fail
  // The round brackets pick the constructor that makes six copies of one path. All six opens fill
  // the same folder from the cache at the same time.
  opens_at_once(std::vector<std::string>(6, same.string()));
  // Still the one call from before. A further run would have been logged as a second line and
  // would have failed.
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(failures(), 0u);
  EXPECT_FALSE(fs::exists(same / ".quillmoor/mcp-server/.install-error.txt"));
  EXPECT_EQ(read_file(same / ".quillmoor/mcp-server/node_modules/pkg/index.js"), "built\n");
}

TEST_F(OpenProject, ClosingTheProgramDuringAFirstOpenEndsNpmAndItsLeftovers) {
  // npm leaves files in its folder, starts a child of its own and waits.
  const fs::path pids = dir.path() / "pids";
  // The script starts a sleep of its own and notes both process ids, then waits so that it is
  // still alive when the program closes. The child's id is written before pids is moved into
  // place, so once pids exists both files are complete.
  fake_npm("mkdir -p node_modules/pkg && echo x > node_modules/pkg/index.js\nsleep 600 &\necho $! > '" + pids.string() +
           ".child'\n# Renamed into place, so that the test never reads a half-written file.\necho $$ > '" + pids.string() +
           ".new' && mv '" + pids.string() + ".new' '" + pids.string() + "'\nwait\n");
  // A separate process, not the fixture's own app, so that its whole shutdown can be watched from
  // outside. It finds the fake npm and the cache through the environment.
  IpcChild program;
  program.send({{"id", 1}, {"cmd", "open_project"}, {"args", {{"path", project("first").string()}}}});
  for (int i = 0; i < 3000 && !(fs::exists(pids) && fs::exists(pids.string() + ".child")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(pids));
  // stoi stops at the newline that echo adds.
  const pid_t npm = std::stoi(read_file(pids));
  const pid_t child = std::stoi(read_file(pids.string() + ".child"));

  EXPECT_TRUE(program.close_and_wait(std::chrono::seconds(60)));
  EXPECT_TRUE(wait_until_ended(npm));
  // Ending npm alone would leave its sleep running for ten minutes.
  EXPECT_TRUE(wait_until_ended(child));
  const fs::path installs = tools.path() / "cache/dev.quillmoor.app/mcp-server";
  for (const auto& entry : fs::directory_iterator(installs)) {
    // rfind from position 0 can match only at the start, so this is a test for the prefix. A
    // folder named this way would be what the interrupted install left in the cache.
    EXPECT_EQ(entry.path().filename().string().rfind(".work-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(OpenProject, ClosingTheProgramEndsAnOpenWaitingForAnotherInstall) {
  // After a first open, another program is installing the same packages, for longer than this
  // one runs.
  ok("open_project", {{"path", project("first").string()}});
  auto other = hold_another_install(tools.path() / "cache/dev.quillmoor.app/mcp-server");

  TempDir own_data;
  // Declared before the program that refers to it, so it outlives the program and its events can
  // be read after the close.
  FakeHandle own_handle{own_data.path()};
  give_program_paths(own_handle);
  // Held by a pointer so that the test can end this program midway, while the fixture's app, used
  // for the first open, lives on.
  auto program = std::make_unique<qm::Application>(own_handle);
  const std::string second = project("second").string();
  auto open = send(*program, "open_project", {{"path", second}});
  // Makes a check for one status. It serves both to wait for installing and, near the end, to look
  // for failed.
  const auto status_is = [](const char* status) {
    return [status](const std::vector<Event>& events) {
      return std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return e.name == "mcp-server-install" && e.payload["status"] == status;
      });
    };
  };
  // The close must not begin until the open is under way, or the test would not cover the wait for
  // the other install.
  ASSERT_TRUE(own_handle.wait_until(status_is("installing")));

  // The program is destroyed on another thread so that this one can time it and step in when it
  // takes too long.
  auto closed = std::async(std::launch::async, [&] { program.reset(); });
  const bool prompt = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!prompt) other.reset();  // a wait that ignores the end would hold the test for good
  closed.get();
  ASSERT_TRUE(prompt) << "the program's end waited for the other install";
  // A wait of zero seconds: the end of the program must already have answered the open, not left
  // it pending.
  ASSERT_EQ(open.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto answer = open.get();
  EXPECT_TRUE(answer.ok) << answer.error;  // the open itself is done; its agents lack the server
  const std::string expected =
      "Stopped waiting for another install of the project-local MCP server's packages: the program is closing.\n";
  EXPECT_EQ(read_file(fs::path(second) / ".quillmoor/mcp-server/.install-error.txt"), expected);
  ASSERT_TRUE(status_is("failed")(own_handle.events()));
  for (const auto& e : own_handle.events()) {
    if (e.name == "mcp-server-install" && e.payload["status"] == "failed") {
      EXPECT_EQ(e.payload["message"], expected);
    }
  }
}

TEST_F(OpenProject, APythonRepositoryCommitsNoneOfTheProgramsFiles) {
  const fs::path p = project("pyapp");
  write_file(p / "app/main.py", "print('hi')\n");
  write_file(p / "requirements.txt", "flask\n");
  // Leaves a .js and a .d.ts file in node_modules, which a scan that went in there would count as
  // further languages.
  fake_npm("mkdir -p node_modules/pkg/lib\necho x > node_modules/pkg/lib/index.js\necho x > node_modules/pkg/index.d.ts\n");
  // Runs git in the project folder, fails the test on a non-zero exit and gives back what git
  // printed.
  const auto git = [&](const std::vector<std::string>& args) {
    const auto run = qm::platform::run_captured("git", args, p);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  };
  // The repository starts with no commit, so each file that is not ignored shows up as untracked.
  git({"init", "-q"});
  const json opened = ok("open_workspace", {{"path", p.string()}});
  // What the server and the agents leave as they run.
  for (const char* file : {"mcp-notes.sqlite", "mcp-notes.sqlite-wal", "mcp-notes.sqlite-shm", "logs/agent.log",
                           "tmp/scratch.txt", "memory/decisions.md"}) {
    write_file(p / ".quillmoor" / file, "x");
  }
  // Without the all setting git folds an untracked folder into one line, and the single files
  // looked for below would not appear.
  const std::string status = git({"status", "--porcelain", "--untracked-files=all"});
  for (const char* hidden : {".quillmoor/mcp-server/node_modules", ".quillmoor/mcp-server/start-quillmoor-mcp.sh",
                             ".quillmoor/mcp-notes.sqlite", ".quillmoor/logs", ".quillmoor/tmp"}) {
    // A search for part of a line: .quillmoor/logs also covers the files inside it, and
    // mcp-notes.sqlite covers its -wal and -shm companions.
    EXPECT_EQ(status.find(hidden), std::string::npos) << hidden << "\n" << status;
  }
  for (const char* shown : {".quillmoor/memory/decisions.md", ".quillmoor/config.json", ".quillmoor/mcp.json",
                            ".quillmoor/codex-mcp.toml", "app/main.py"}) {
    EXPECT_NE(status.find(shown), std::string::npos) << shown << "\n" << status;
  }
  // Neither scan counts the server's TypeScript.
  EXPECT_EQ(opened["summary"]["languages"], json({"Python"}));
  // node_modules is on disk by now, so its files must be passed over and not merely be absent so
  // far.
  EXPECT_EQ(ok("scan_project", {{"path", p.string()}})["languages"], json({"Python"}));
}

TEST_F(OpenProject, OpenWorkspaceScaffoldsAndAnswersBothRecords) {
  const fs::path p = project("shop");
  // The scan goes by file names: this empty file is enough for Vite, and the empty yarn.lock for
  // yarn.
  write_file(p / "vite.config.ts");
  write_file(p / "yarn.lock");
  // The trailing slash must come back unchanged in both records, while the name is still shop.
  const std::string given = p.string() + "/";

  const json first = ok("open_workspace", {{"path", given}});
  EXPECT_EQ(first.begin().key(), "project");
  const json& project = first["project"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : project.items()) keys.push_back(k);
  // Compares the order as well as the names of the keys, so adding, dropping or moving a field
  // breaks this check.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "framework", "packageManager", "createdAt",
                                            "updatedAt", "lastOpenedAt"}));
  EXPECT_TRUE(std::regex_match(project["id"].get<std::string>(), kUuidV4));
  EXPECT_EQ(project["name"], "shop");
  EXPECT_EQ(project["path"], given);
  EXPECT_EQ(project["framework"], "Vite");
  EXPECT_EQ(project["packageManager"], "yarn");
  EXPECT_TRUE(std::regex_match(project["createdAt"].get<std::string>(), kRfc3339));
  // Equal to the last digit, so one time must be used for all three fields and not a fresh reading
  // for each.
  EXPECT_EQ(project["updatedAt"], project["createdAt"]);
  EXPECT_EQ(project["lastOpenedAt"], project["createdAt"]);
  EXPECT_EQ(first["summary"]["path"], given);
  EXPECT_EQ(first["summary"]["framework"], "Vite");

  EXPECT_TRUE(fs::is_regular_file(p / ".quillmoor" / "config.json"));
  EXPECT_TRUE(fs::is_regular_file(p / ".quillmoor" / "mcp.json"));
  EXPECT_TRUE(fs::is_directory(p / ".quillmoor" / "memory"));

  // The scan passes over the scaffolding, before and after it is written.
  const json first_files = first["summary"]["importantFiles"];
  EXPECT_EQ(std::count(first_files.begin(), first_files.end(), ".quillmoor/mcp-server/package.json"), 0);
  const json second = ok("open_workspace", {{"path", given}});
  const json second_files = second["summary"]["importantFiles"];
  EXPECT_EQ(std::count(second_files.begin(), second_files.end(), ".quillmoor/mcp-server/package.json"), 0);
  // Opening the same folder again gives a new id, so an id does not identify a folder from one
  // open to the next.
  EXPECT_NE(second["project"]["id"], project["id"]);

  const json third = ok("open_project", {{"path", given}});
  EXPECT_TRUE(std::regex_match(third["id"].get<std::string>(), kUuidV4));
  EXPECT_NE(third["id"], second["project"]["id"]);
  EXPECT_EQ(third["framework"], "Vite");
}

// An open through a link keeps the path as given in both records, and works in the folder the
// link named when the open began, even when the link is turned elsewhere during it.
TEST_F(OpenProject, AnOpenThroughALinkStaysInTheFolderItFound) {
  const fs::path rust = project("rust");
  write_file(rust / "Cargo.toml");
  // A leftover of an interrupted write. Its removal, checked below, shows that the clean-up too
  // works in the folder the link named at first.
  write_file(rust / ".quillmoor/memory/.Plan.md.quillmoor-tmp-Zz9Yy8", "half a text");
  const fs::path vite = project("vite");
  write_file(vite / "vite.config.ts");
  const fs::path link = dir.path() / "current";
  fs::create_directory_symlink(rust, link);
  // The first open waits for npm: the link turns to the other folder meanwhile.
  fake_npm("ln -sfn '" + vite.string() + "' '" + link.string() + "'\nmkdir node_modules\n");

  const std::string given = link.string() + "/";
  const json opened = ok("open_workspace", {{"path", given}});
  EXPECT_EQ(opened["project"]["path"], given);
  EXPECT_EQ(opened["project"]["name"], "current");
  EXPECT_EQ(opened["summary"]["path"], given);
  // Comes from Cargo.toml. By the end of the open the link leads to the Vite project, so a step
  // that followed the given path again would find the wrong framework.
  EXPECT_EQ(opened["project"]["framework"], "Rust");
  EXPECT_EQ(opened["project"]["packageManager"], "cargo");
  EXPECT_EQ(opened["summary"]["framework"], "Rust");
  EXPECT_FALSE(fs::exists(rust / ".quillmoor/memory/.Plan.md.quillmoor-tmp-Zz9Yy8"));
  for (const char* file : {"config.json", "mcp.json", "codex-mcp.toml", "mcp-server/start-quillmoor-mcp.sh"}) {
    EXPECT_TRUE(fs::is_regular_file(rust / ".quillmoor" / file)) << file;
  }
  // None of the scaffolding may have gone to the folder the link was turned to.
  EXPECT_FALSE(fs::exists(vite / ".quillmoor"));
  // Makes sure npm really turned the link during the open; otherwise the checks above would prove
  // nothing.
  ASSERT_EQ(fs::read_symlink(link), vite);

  // The next open finds the folder the link names now.
  const json again = ok("open_project", {{"path", given}});
  EXPECT_EQ(again["path"], given);
  EXPECT_EQ(again["framework"], "Vite");
  EXPECT_TRUE(fs::is_regular_file(vite / ".quillmoor/mcp.json"));
}

TEST_F(OpenProject, ErrorsOfMissingFoldersAndFiles) {
  write_file(dir.path() / "file.txt", "x");
  // Each command has its own text for the same fault, and neither tells a missing path from a
  // regular file.
  for (const std::string& bad : {(dir.path() / "missing").string(), (dir.path() / "file.txt").string()}) {
    EXPECT_EQ(err("open_workspace", {{"path", bad}}), "Directory does not exist");
    EXPECT_EQ(err("open_project", {{"path", bad}}), "Project path is not a directory");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Unlike a failed npm install, a .quillmoor folder that is a link makes the whole open fail, and
// nothing may be written through the link.
TEST_F(OpenProject, ScaffoldingFailureIsTheAnswer) {
  TempDir outside;
  const fs::path p = dir.path() / "linked";
  fs::create_directories(p);
  fs::create_directory_symlink(outside.path(), p / ".quillmoor");
  const std::string e = err("open_workspace", {{"path", p.string()}});
  EXPECT_NE(e.find("symbolic link"), std::string::npos) << e;
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(OpenProject, PickProjectDirectoryAnswersTheChoiceOrNull) {
  handle.picked = "/home/me/app";
  EXPECT_EQ(ok("pick_project_directory", json::object()), "/home/me/app");
  // An empty choice stands for a dialog closed without picking, and the answer is then null and
  // not an error.
  handle.picked.reset();
  EXPECT_EQ(ok("pick_project_directory", json::object()), nullptr);
}

// What a crash left of our writes goes when the project is opened; nothing of the user's does.
TEST_F(OpenProject, OpeningRemovesOnlyStaleTemporariesOfOurWrites) {
  const fs::path root = project("crashed");
  // One leftover in each of three places: the project root, memory and missions. The names share a
  // leading dot, the marker .quillmoor-tmp- and six letters or digits.
  const std::vector<fs::path> stale = {root / ".AGENTS.md.quillmoor-tmp-a1B2c3",
                                       root / ".quillmoor/memory/.Plan.md.quillmoor-tmp-Zz9Yy8",
                                       root / ".quillmoor/missions/.App-review.md.quillmoor-tmp-Q1w2E3"};
  // Each of these misses one condition: the first has no marker, the second no leading dot, and
  // the third lies in src.
  const std::vector<fs::path> kept = {root / ".AGENTS.md.a1B2c3", root / "notes.quillmoor-tmp-a1B2c3",
                                      root / "src/.x.quillmoor-tmp-a1B2c3"};  // not a folder we write
  for (const auto& file : stale) write_file(file, "half a text");
  for (const auto& file : kept) write_file(file, "user text");
  ok("open_project", {{"path", root.string()}});
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_EQ(read_file(file), "user text") << file;
}

}  // namespace
