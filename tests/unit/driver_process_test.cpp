// What quillmoor-ipc does with its process from the start: no pane program outlives it, however
// it ends (a SIGKILL leaves its watcher to end what its panes started, and a start ends what an
// earlier run that died left), and the sync key leaves its environment once read.
// Runs in a private session with a home of its own (with_keyring.sh), as it starts the driver.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty() || text.back() != '\n') return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

unsigned long long start_time_of(pid_t pid) { return qm::platform::identity_of(pid).start_time; }

enum class Session { Own, Tests };

// The test's environment, with the mark of a run's panes when one is given.
std::vector<std::string> environment_with(const std::optional<ProcessIdentity>& run) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  if (run) entries.push_back(std::string(qm::platform::kPaneRunVariable) + "=" + qm::platform::pane_run_token(*run));
  return entries;
}

// A program of the test, in a session of its own or the test's, optionally with the child side of
// a terminal as its standard streams and the mark of a run's panes; killed with its session and
// reaped at the end of the scope.
class Detached {
 public:
  explicit Detached(const std::string& script, Session session = Session::Own, int terminal = -1,
                    const std::optional<ProcessIdentity>& run = std::nullopt)
      : own_session_(session == Session::Own) {
    std::vector<std::string> entries = environment_with(run);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (own_session_) setsid();
      if (terminal >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
      }
      closefrom(3);
      execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr), envp.data());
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
      // A job of a shell that has ended before the crash.
      {"ended", "nohup sh -c 'echo $$ > ended.pid; exec sleep 1000' >/dev/null 2>&1 & echo $$ > shell.pid; exit\r"},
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
  const fs::path shell_file = home.path() / "shell.pid";
  ASSERT_TRUE(within(kEventWait, [&] { return pid_in(shell_file) && !process_alive(*pid_in(shell_file)); }));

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
  // A run that died: its own pid is reaped. Its panes' programs carry its mark.
  const pid_t ended_pid = fork();
  if (ended_pid == 0) _exit(0);
  waitpid(ended_pid, nullptr, 0);
  const ProcessIdentity ended_run{ended_pid, 1, qm::platform::identity_of(getpid()).boot};
  const ProcessIdentity running = qm::platform::identity_of(getpid());
  // A pane whose shell still runs with a job of its session.
  const fs::path member_file = home.path() / "member.pid";
  Detached pane("sleep 1000 & echo $! > " + member_file.string() + "; exec sleep 1000", Session::Own, -1,
                ended_run);
  // A program that left its pane's session but kept its terminal, whose master has closed.
  int master = -1, child_side = -1;
  ASSERT_EQ(openpty(&master, &child_side, nullptr, nullptr, nullptr), 0);
  struct stat terminal_file {};
  ASSERT_EQ(fstat(child_side, &terminal_file), 0);
  const qm::platform::TerminalSide terminal{ttyname(child_side), terminal_file.st_rdev, terminal_file.st_dev,
                                            terminal_file.st_ino};
  Detached kept_terminal("exec sleep 1000", Session::Own, child_side, ended_run);
  close(child_side);
  close(master);
  // As after pid reuse: the pid of a pane that ran earlier now names another session leader.
  Detached reused("exec sleep 1000", Session::Own, -1, ended_run);
  // A process of another session (the test's own) named by its pid.
  Detached outsider("exec sleep 1000", Session::Tests, -1, ended_run);
  // A pane of a run that still goes on (this test): its record is left as it is.
  Detached other_runs_pane("exec sleep 1000", Session::Own, -1, running);
  ASSERT_TRUE(within(kEventWait, [&] {
    return pid_in(member_file) &&
           qm::platform::has_open(kept_terminal.pid(), {&terminal}, qm::platform::Masters::Closed);
  }));
  const pid_t member = *pid_in(member_file);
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

// The pid of the driver's watcher, once it runs.
std::optional<pid_t> watcher_of(pid_t driver) {
  for (pid_t pid : qm::platform::all_processes()) {
    const auto stat = qm::platform::read_proc_stat(pid);
    if (stat && stat->ppid == driver && read_file("/proc/" + std::to_string(pid) + "/comm") == "quillmoor-watch\n") {
      return pid;
    }
  }
  return std::nullopt;
}

// Ends a process the test inherited as the subreaper of what a killed driver leaves.
void end_orphan(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A run whose driver and watcher were killed together, whose pane shell then ended: what takes
// the shell's pid and the terminal's number by then is the user's, and the next start ends
// neither. The shell's pid becomes the middle process of a daemon's double fork (forced through
// ns_last_pid), whose daemon lives on in the leaderless session of that number; another terminal
// program, given the same /dev/pts number, leaves its shell holding it when it ends.
TEST_F(DriverProcess, ARecordOfARunThatDiedWithItsWatcherEndsNothingOfTheUsers) {
  if (access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) GTEST_SKIP() << "choosing the next pid needs root";
  const auto scenario = [&] {
    auto ipc = std::make_unique<IpcChild>();
    ipc->send(json{{"id", 1}, {"cmd", "spawn_shell"}, {"args", {{"paneId", "p"}, {"cwd", home.str()}}}});
    ipc->send(json{{"id", 2}, {"cmd", "write_to_process"},
                   {"args", {{"paneId", "p"}, {"input", "tty > tty.txt; echo $$ > shell.pid\r"}}}});
    const fs::path shell_file = home.path() / "shell.pid";
    ASSERT_TRUE(within(kEventWait, [&] { return pid_in(shell_file).has_value(); }));
    const pid_t shell = *pid_in(shell_file);
    std::string terminal = read_file(home.path() / "tty.txt");
    ASSERT_TRUE(terminal.starts_with("/dev/pts/")) << terminal;
    terminal.pop_back();
    std::optional<pid_t> watcher;
    ASSERT_TRUE(within(kEventWait, [&] { return (watcher = watcher_of(ipc->pid())).has_value(); }));
    ASSERT_TRUE(fs::exists(records) && !fs::is_empty(records));

    kill(*watcher, SIGKILL);
    ASSERT_TRUE(within(kEventWait, [&] { return !process_alive(*watcher); }));
    ipc->kill_now();
    end_orphan(*watcher);
    end_orphan(shell);
    ASSERT_FALSE(fs::exists("/proc/" + std::to_string(shell)));
    const std::vector<fs::path> dead_records(fs::directory_iterator(records), fs::directory_iterator{});
    ASSERT_EQ(dead_records.size(), 1u);

    // The daemon: its middle process is given the shell's pid, becomes a session leader, starts
    // the daemon and ends.
    const fs::path daemon_file = home.path() / "daemon.pid";
    struct EndDaemon {
      const fs::path& file;
      ~EndDaemon() {
        if (const auto daemon = pid_in(file)) end_orphan(*daemon);
      }
    } end_daemon{daemon_file};
    const std::string fork_as_shell = "i=0; while [ $i -lt 5000 ]; do i=$((i+1)); echo " + std::to_string(shell - 1) +
                                      " > /proc/sys/kernel/ns_last_pid; setsid sh -c '[ $$ = " +
                                      std::to_string(shell) + " ] || exit 1; sh -c \"echo \\$\\$ > " +
                                      daemon_file.string() +
                                      "; exec sleep 1000 </dev/null >/dev/null 2>&1\" &' && break; done";
    Detached forking(fork_as_shell, Session::Tests);
    ASSERT_TRUE(within(kEventWait, [&] { return pid_in(daemon_file).has_value(); }));
    const pid_t daemon = *pid_in(daemon_file);
    ASSERT_EQ(qm::platform::read_proc_stat(daemon)->session, shell);
    ASSERT_TRUE(within(kEventWait, [&] { return !qm::platform::read_proc_stat(shell); }));  // the middle process

    // The other terminal program: terminals are numbered from the lowest free number.
    int master = -1, child_side = -1;
    ASSERT_EQ(openpty(&master, &child_side, nullptr, nullptr, nullptr), 0);
    const char* name = ttyname(child_side);
    ASSERT_EQ(std::string(name ? name : ""), terminal);
    struct stat side_file {};
    ASSERT_EQ(fstat(child_side, &side_file), 0);
    const qm::platform::TerminalSide other_terminal{terminal, side_file.st_rdev, side_file.st_dev, side_file.st_ino};
    const fs::path other_file = home.path() / "other.pid";
    Detached other_shell("trap '' HUP; echo $$ > " + other_file.string() + "; exec sleep 1000", Session::Own,
                         child_side);
    close(child_side);
    ASSERT_TRUE(within(kEventWait, [&] { return pid_in(other_file).has_value(); }));
    close(master);
    ASSERT_TRUE(within(kEventWait, [&] {
      return qm::platform::has_open(other_shell.pid(), {&other_terminal}, qm::platform::Masters::Closed);
    }));

    IpcChild next;
    ASSERT_TRUE(within(kEventWait, [&] { return !fs::exists(dead_records.front()); }));
    EXPECT_TRUE(process_alive(daemon));
    EXPECT_TRUE(process_alive(other_shell.pid()));
  };

  // Run by a process of its own: in a mount namespace with a terminal instance of its own (no
  // other program of the machine takes the number meanwhile), and the subreaper of what the
  // killed driver leaves (a reaped pid can be taken).
  const pid_t runner = fork();
  if (runner == 0) {
    const bool ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0 &&
                       mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0 &&
                       prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (ready) scenario();
    std::fflush(stdout);
    _exit(!ready ? 2 : ::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the runner's status " << status;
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
