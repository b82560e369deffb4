// What quillmoor-ipc does with its process from the start: no pane program outlives it, however
// it ends (a SIGKILL leaves its watcher to end what its panes started, and a start ends what an
// earlier run that died left), and the sync key leaves its environment once read.
// Runs in a private session with a home of its own (with_keyring.sh), as it starts the driver.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pane_leftovers.hpp"
#include "platform/run_captured.hpp"
#include "support/ipc_child.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;
using qm::platform::ProcessIdentity;
using qm::platform::RecordedPane;

// Within `limit`, polling; true once `done` holds.
template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty() || text.back() != '\n') return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

unsigned long long start_time_of(pid_t pid) { return qm::platform::identity_of(pid).start_time; }

enum class Session { Own, Tests };

// A program of the test, in a session of its own or the test's, optionally with the child side of
// a terminal as its standard streams; killed with its session and reaped at the end of the scope.
class Detached {
 public:
  explicit Detached(const std::string& script, Session session = Session::Own, int terminal = -1)
      : own_session_(session == Session::Own) {
    pid_ = fork();
    if (pid_ == 0) {
      if (own_session_) setsid();
      if (terminal >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
      }
      closefrom(3);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Detached() {
    if (own_session_) kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  const bool own_session_;
  pid_t pid_ = -1;
};

class DriverProcess : public ::testing::Test {
 protected:
  TempDir home{"qm-driver-process"};
  ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  const fs::path records = home.path() / "data" / "dev.quillmoor.app" / "panes";
};

// The three ways a program escapes a pane's end on a hang-up: a session of its own (keeping the
// terminal), nohup, and a shell that ignores SIGHUP. The driver is killed as a crash would.
TEST_F(DriverProcess, NoPaneProgramOutlivesAKilledDriver) {
  IpcChild ipc;
  const std::string cwd = home.str();
  const struct {
    const char* pane;
    std::string line;
  } panes[] = {
      {"setsid", "setsid sh -c 'echo $$ > setsid.pid; exec sleep 1000' &\r"},
      {"nohup", "nohup sh -c 'echo $$ > nohup.pid; exec sleep 1000' >/dev/null 2>&1 &\r"},
      {"trap", "sh -c 'trap \"\" HUP; echo $$ > trap.pid; while :; do sleep 1; done' &\r"},
  };
  int id = 0;
  for (const auto& p : panes) {
    ipc.send(json{{"id", ++id}, {"cmd", "spawn_shell"}, {"args", {{"paneId", p.pane}, {"cwd", cwd}}}});
    ipc.send(json{{"id", ++id}, {"cmd", "write_to_process"}, {"args", {{"paneId", p.pane}, {"input", p.line}}}});
  }
  std::vector<pid_t> started;
  for (const auto& p : panes) {
    const fs::path file = home.path() / (std::string(p.pane) + ".pid");
    ASSERT_TRUE(within(kEventWait, [&] { return pid_in(file).has_value(); })) << p.pane;
    started.push_back(*pid_in(file));
    EXPECT_TRUE(process_alive(started.back())) << p.pane;
  }

  ipc.kill_now();
  EXPECT_TRUE(within(5s, [&] {
    for (pid_t pid : started) {
      if (process_alive(pid)) return false;
    }
    return true;
  }));
  for (pid_t pid : started) {
    EXPECT_FALSE(process_alive(pid)) << pid;
    if (process_alive(pid)) kill(pid, SIGKILL);
  }
  // The watcher removes the record once it has done its work.
  EXPECT_TRUE(within(kEventWait, [&] { return !fs::exists(records) || fs::is_empty(records); }));
}

// What a start finds of a run that died with its watcher: the record's panes, whose sessions and
// terminals still hold programs, and pids that name other processes by now.
TEST_F(DriverProcess, AStartEndsOnlyWhatIsLeftOfTheLastRunsPanes) {
  // A pane whose shell still runs with a job of its session.
  const fs::path member_file = home.path() / "member.pid";
  Detached pane("sleep 1000 & echo $! > " + member_file.string() + "; exec sleep 1000");
  // A program that left its pane's session but kept its terminal, whose master has closed.
  int master = -1, child_side = -1;
  ASSERT_EQ(openpty(&master, &child_side, nullptr, nullptr, nullptr), 0);
  struct stat terminal_file {};
  ASSERT_EQ(fstat(child_side, &terminal_file), 0);
  const qm::platform::TerminalSide terminal{ttyname(child_side), terminal_file.st_rdev, terminal_file.st_dev,
                                            terminal_file.st_ino};
  Detached kept_terminal("exec sleep 1000", Session::Own, child_side);
  close(child_side);
  close(master);
  // As after pid reuse: the pid of a pane that ran earlier now names another session leader.
  Detached reused("exec sleep 1000");
  // A process of another session (the test's own) named by its pid.
  Detached outsider("exec sleep 1000", Session::Tests);
  // A pane of a run that still goes on (this test): its record is left as it is.
  Detached other_runs_pane("exec sleep 1000");
  ASSERT_TRUE(within(kEventWait, [&] {
    return pid_in(member_file) &&
           qm::platform::has_open(kept_terminal.pid(), {&terminal}, qm::platform::Masters::Closed);
  }));
  const pid_t member = *pid_in(member_file);

  // A run that died: its own pid is reaped.
  const pid_t ended_pid = fork();
  if (ended_pid == 0) _exit(0);
  waitpid(ended_pid, nullptr, 0);
  const ProcessIdentity ended_run{ended_pid, 1, qm::platform::identity_of(getpid()).boot};
  const pid_t gone_leader = ended_pid;  // its session leader has ended too
  const qm::platform::TerminalSide no_terminal{"/dev/pts/none", 0, 0, 0};
  const std::vector<RecordedPane> ended_panes = {
      {pane.pid(), start_time_of(pane.pid()), no_terminal},
      {gone_leader, 1, terminal},
      {reused.pid(), start_time_of(reused.pid()) - 1, no_terminal},
      {outsider.pid(), start_time_of(outsider.pid()), no_terminal},
  };
  fs::create_directories(records);
  const fs::path ended_record = qm::platform::pane_record_file(records, ended_run);
  write_file(ended_record, qm::platform::pane_record_text(ended_run, ended_panes));
  const ProcessIdentity running = qm::platform::identity_of(getpid());
  const fs::path running_record = qm::platform::pane_record_file(records, running);
  write_file(running_record, qm::platform::pane_record_text(
                                 running, {{other_runs_pane.pid(), start_time_of(other_runs_pane.pid()), no_terminal}}));

  IpcChild ipc;
  // The record is removed once its leftovers have been ended.
  ASSERT_TRUE(within(kEventWait, [&] { return !fs::exists(ended_record); }));
  for (pid_t ended : {pane.pid(), member, kept_terminal.pid()}) EXPECT_FALSE(process_alive(ended)) << ended;
  for (pid_t left : {reused.pid(), outsider.pid(), other_runs_pane.pid()}) EXPECT_TRUE(process_alive(left)) << left;
  EXPECT_TRUE(fs::exists(running_record));
  kill(member, SIGKILL);
}

// Read once at start, the key is gone from the driver's environment (its start-up block included,
// which /proc shows to every process of the user), and the sync still counts it as the
// environment's.
TEST_F(DriverProcess, TheSyncKeyLeavesTheEnvironmentOnceRead) {
  ScopedEnv key{"BRACKENHOLT_API_KEY", " bk-driver-key "};
  IpcChild ipc;
  ipc.send(json{{"id", 1}, {"cmd", "cloud_sync_api_key_status"}});
  std::optional<json> answer;
  while ((answer = ipc.next_line(kAnswerWait)) && answer->value("id", json()) != json(1)) {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], (json{{"configured", true}, {"source", "env"}}));
  const std::string environment = read_file("/proc/" + std::to_string(ipc.pid()) + "/environ");
  EXPECT_EQ(environment.find("bk-driver-key"), std::string::npos);
  EXPECT_NE(environment.find("XDG_DATA_HOME="), std::string::npos);
}

// Half an emoji (a lone surrogate) in a request: the driver reads it as U+FFFD and answers by the
// request's id at once, for a write and for the read of the same account.
TEST_F(DriverProcess, ALoneSurrogateInARequestIsReadAsAReplacementCharacterAndAnsweredByItsId) {
  IpcChild ipc;
  ASSERT_TRUE(ipc.send(std::string(R"({"id":7,"cmd":"set_provider_account_secrets","args":{"accountId":"\ud800x","env":{"K":"v\udfff"}}})")));
  auto written = ipc.answer_to(7, 5s);
  ASSERT_TRUE(written) << "no answer by the id within 5 s";
  EXPECT_EQ(*written, (json{{"id", 7}, {"ok", nullptr}}));
  ASSERT_TRUE(ipc.send(std::string(R"({"id":8,"cmd":"get_provider_account_secrets","args":{"accountId":"\ud800x"}})")));
  auto read = ipc.answer_to(8, 5s);
  ASSERT_TRUE(read) << "no answer by the id within 5 s";
  EXPECT_EQ((*read)["ok"], (json{{"K", "v\xEF\xBF\xBD"}}));
  ipc.close_and_wait(10s);
}

// One program per data folder: a second driver on a folder that a running program holds says so
// and ends; another folder is never refused, and the folder is free again once its holder ended.
// The start also leaves a folder of an older start the user's alone.
TEST_F(DriverProcess, ASecondDriverOnAHeldDataFolderIsRefused) {
  const fs::path folder = home.path() / "data" / "dev.quillmoor.app";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  IpcChild holder;
  holder.send(json{{"id", 1}, {"cmd", "cloud_sync_api_key_status"}});
  std::optional<json> answer;
  while ((answer = holder.next_line(kAnswerWait)) && answer->value("id", json()) != json(1)) {
  }
  ASSERT_TRUE(answer);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const auto driver = [&](const fs::path& data_home) {
    qm::platform::RunOptions options;
    options.env = {{"XDG_DATA_HOME", data_home.string()}};
    return qm::platform::run_captured(QM_IPC_BINARY, {}, home.path(), options);
  };
  const auto refused = driver(home.path() / "data");
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("Another Quillmoor program is running on the data folder " + folder.string()),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(driver(home.path() / "other").exit_code, 0);

  ASSERT_TRUE(holder.close_and_wait(kAnswerWait));
  const auto after_holder = driver(home.path() / "data");
  EXPECT_EQ(after_holder.exit_code, 0) << after_holder.err;
}

}  // namespace
