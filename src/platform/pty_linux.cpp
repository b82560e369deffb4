// The pseudo-terminal facility over the Linux pty pair. The steps of forkpty (open the pair, fork,
// make the child side the controlling terminal) are taken one by one so that every descriptor is
// close-on-exec from the start (spawns on other threads must not inherit a pane's terminal) and so
// that a failed chdir or exec in the child reaches the parent through a close-on-exec pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/child_environment.hpp"
#include "platform/fd.hpp"
#include "platform/pane_leftovers.hpp"
#include "platform/proc_table.hpp"
#include "platform/program_lookup.hpp"
#include "platform/pty.hpp"

namespace qm::platform {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(const std::string& what, int error) {
  throw PtyError(what + ": " + os_text(error));
}

// What the child reports through the pipe when it cannot run the program.
struct StartFailure {
  int stage;  // 1: working folder, 2: exec
  int error;
};
constexpr int kStageCwd = 1;
constexpr int kStageExec = 2;

// What one walk of the process table ends: the holders of some terminals and the members of some
// sessions.
struct Sweep {
  std::vector<const TerminalSide*> sides;
  std::vector<pid_t> sessions;  // of pane programs, whose own pids are their session ids
};

// A member of the session other than its leader (the jobs of a shell) that a pane of this run
// started; the leader's pid is its number.
bool is_member_of(pid_t pid, const ProcStat& stat, pid_t session) {
  return stat.session == session && pid != session && carries_run_of(pid, this_runs_pane_token());
}

// A member of one of the sessions, or a process of this user that a pane of this run started,
// other than this process and its own children (pane programs, which their own kill ends), that
// holds one of the sides open or has it as controlling terminal.
bool is_swept(pid_t pid, const Sweep& sweep) {
  if (pid == ::getpid()) return false;
  auto stat = read_proc_stat(pid);
  if (!stat) return false;
  for (pid_t session : sweep.sessions) {
    if (is_member_of(pid, *stat, session)) return true;
  }
  if (sweep.sides.empty() || stat->ppid == ::getpid() || !same_user(pid)) return false;
  const bool holder = std::any_of(sweep.sides.begin(), sweep.sides.end(), [&](const TerminalSide* side) {
    return is_controlling_terminal(stat->tty, side->device) && shares_mount_namespace(pid);
  });
  return (holder || has_open(pid, sweep.sides)) && carries_run_of(pid, this_runs_pane_token());
}

// A member of the session that a pane of this run started, if one still runs.
std::optional<pid_t> a_member_of(pid_t session) {
  for (pid_t pid : all_processes()) {
    if (const auto stat = read_proc_stat(pid); stat && is_member_of(pid, *stat, session)) return pid;
  }
  return std::nullopt;
}

// One walk of /proc; each process found is checked again once a pidfd pins it.
void run_sweep(const Sweep& sweep) {
  if (sweep.sides.empty() && sweep.sessions.empty()) return;
  for (pid_t pid : all_processes()) {
    if (!is_swept(pid, sweep)) continue;
    kill_if(pid, [&sweep](pid_t p) { return is_swept(p, sweep); });
  }
}

class LinuxChild final : public PtyChild {
 public:
  LinuxChild(pid_t pid, Fd ended) : pid_(pid), ended_(std::move(ended)) {}
  ~LinuxChild() override {
    std::lock_guard lock(mutex_);
    if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) != 0) reaped_ = true;
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    Sweep sweep;
    kill_group(sweep);
    run_sweep(sweep);
  }

  // Ends the program's process group and adds its session to the sweep, which must run while the
  // lock is held: while the program is not reaped its pid (also its group's and session's id)
  // cannot be reused.
  void kill_group(Sweep& sweep) {
    if (reaped_) return;
    if (::killpg(pid_, SIGKILL) != 0 && errno != ESRCH) fail("Cannot end the process", errno);
    sweep.sessions.push_back(pid_);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ended_.get(), &one, sizeof one);
  }

  std::mutex& mutex() { return mutex_; }

  void wait() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    outlast_session();
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  long os_pid() const override { return pid_; }

 private:
  // Jobs the ended program left in its session (a nohup or disowned one) are the pane's until the
  // pane ends: the program stays unreaped meanwhile, so that its pid, the session's number, names
  // no other session, and the record of the pane stays with it. Waits until no member is left
  // or a kill has ended the session.
  void outlast_session() {
    while (const auto member = a_member_of(pid_)) {
      Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *member, 0)));
      if (pidfd.get() < 0) {
        if (errno == ESRCH) continue;  // ended meanwhile
        return;                        // no pidfds (older kernels): nothing to wait on
      }
      if (const auto stat = read_proc_stat(*member); !stat || !is_member_of(*member, *stat, pid_)) continue;
      pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {ended_.get(), POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (fds[1].revents & POLLIN) return;
    }
  }

  const pid_t pid_;
  const Fd ended_;  // readable once a kill has ended the session
  std::mutex mutex_;
  bool reaped_ = false;
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls run.
struct ExecPlan {
  std::string file;  // the program's path; empty when it was not found
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ExecPlan plan_exec(const PtyCommand& command) {
  ExecPlan plan;
  std::vector<EnvChange> changes;
  for (const auto& [name, value] : command.added_env) {
    if (name != kPaneRunVariable) changes.emplace_back(name, value);
  }
  // What the pane starts inherits it, so that its end and a crash's end find them (pane_leftovers.hpp).
  changes.emplace_back(kPaneRunVariable, this_runs_pane_token());
  plan.env_text = child_environment(changes);

  plan.argv_text.push_back(command.program);
  plan.argv_text.insert(plan.argv_text.end(), command.args.begin(), command.args.end());

  // Found in the program's own search path; nothing is found when the name is not there.
  plan.file = find_program(command.program, search_path_of(plan.env_text)).value_or(std::string());

  for (auto& s : plan.argv_text) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  for (auto& s : plan.env_text) plan.envp.push_back(s.data());
  plan.envp.push_back(nullptr);
  return plan;
}

[[noreturn]] void child_fail(int report_fd, int stage, int error) {
  const StartFailure failure{stage, error};
  [[maybe_unused]] ssize_t n = ::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void run_child(int slave, int report_fd, const char* cwd, ExecPlan& plan) {
  // The child side becomes the controlling terminal of a new session (login_tty).
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  ::dup2(slave, STDERR_FILENO);
  if (slave > STDERR_FILENO) ::close(slave);

  // Ignored signals and the blocked mask survive exec; the program starts with neither.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &deflt, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::chdir(cwd) != 0) child_fail(report_fd, kStageCwd, errno);

  // Descriptors of this process that were not close-on-exec stay out of the program.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (plan.file.empty()) child_fail(report_fd, kStageExec, ENOENT);
  ::execve(plan.file.c_str(), plan.argv.data(), plan.envp.data());
  child_fail(report_fd, kStageExec, errno);
}

class LinuxPty final : public PseudoTerminal {
 public:
  LinuxPty(Fd master, Fd slave, Fd wake, TerminalSide side)
      : master_(std::move(master)), slave_(std::move(slave)), wake_(std::move(wake)), side_(std::move(side)) {}
  // Let go once its output has ended: nothing of its program holds the terminal any longer.
  ~LinuxPty() override {
    if (recorded_pid_ != 0) forget_pane(recorded_pid_);
  }

  std::shared_ptr<PtyChild> start(const PtyCommand& command) override {
    if (slave_.get() < 0) throw PtyError("The terminal's program was already started");
    ExecPlan plan = plan_exec(command);

    Fd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (ended.get() < 0) fail("Cannot set up the program's end", errno);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail("Cannot create a pipe", errno);
    Fd report_read(report[0]);
    Fd report_write(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) fail("Cannot start \"" + command.program + "\"", errno);
    if (pid == 0) run_child(slave_.get(), report_write.get(), command.cwd.c_str(), plan);
    // Recorded before it runs anything, so that whatever it starts is ended should we crash.
    record_pane(pid, side_);
    recorded_pid_ = pid;

    report_write.reset();
    slave_.reset();  // the child holds the only child side now, so its end reaches us as EIO

    StartFailure failure{};
    ssize_t n;
    while ((n = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n == 0) return std::make_shared<LinuxChild>(pid, std::move(ended));

    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    forget_pane(std::exchange(recorded_pid_, 0));
    if (n != static_cast<ssize_t>(sizeof failure)) throw PtyError("Cannot start \"" + command.program + "\"");
    if (failure.stage == kStageCwd) fail("Cannot use the folder \"" + command.cwd + "\"", failure.error);
    fail("Cannot start \"" + command.program + "\"", failure.error);
  }

  PtyRead read(char* buffer, std::size_t capacity) override {
    for (;;) {
      if (interrupted_) return {PtyRead::Kind::Interrupted};
      const int wait_ms = grace_left_ms();
      if (wait_ms == 0) return {PtyRead::Kind::End};  // a holder survived the hang-up
      const ssize_t n = ::read(master_.get(), buffer, capacity);
      if (n > 0) return {PtyRead::Kind::Data, static_cast<std::size_t>(n)};
      if (n == 0) return {PtyRead::Kind::End};
      if (errno == EIO) return {PtyRead::Kind::End};  // every holder of the child side has closed it
      if (errno == EINTR) continue;
      if (errno != EAGAIN) fail("Cannot read the terminal", errno);
      pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) fail("Cannot wait for the terminal", errno);
      if (fds[1].revents & POLLIN) {
        // A hang-up's wake: taken, so that the wait goes on until the grace ends. An interrupt
        // sets its flag before it wakes, so the check at the top never misses it.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
      }
    }
  }

  std::size_t write_some(const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(master_.get(), data + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      fail("Cannot write to the terminal", n < 0 ? errno : EIO);
    }
    return done;
  }

  bool wait_writable(std::chrono::milliseconds timeout) override {
    pollfd fd{master_.get(), POLLOUT, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(timeout.count()));
    return n > 0;
  }

  void resize(PtySize size) override {
    winsize ws{size.rows, size.cols, 0, 0};
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) fail("Cannot resize the terminal", errno);
  }

  void interrupt() override {
    interrupted_ = true;
    wake();
  }

  void hang_up() override {
    run_sweep(Sweep{{&side_}, {}});
    start_grace();
  }

  const TerminalSide& side() const { return side_; }

  // After the sweep of a hang-up: reads wait at most the grace for the output's end.
  void start_grace() {
    const auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
    grace_ends_.store(deadline.time_since_epoch().count());
    wake();
  }

 private:
  // Killed holders close the side within milliseconds; one that survives is waited for this long.
  static constexpr std::chrono::milliseconds kHangUpGrace{500};

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  // How long a read may wait: -1 (no limit) until a hang-up, then what is left of its grace.
  int grace_left_ms() const {
    const auto ends = grace_ends_.load();
    if (ends == kNoGrace) return -1;
    const auto left = std::chrono::steady_clock::duration(ends) - std::chrono::steady_clock::now().time_since_epoch();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  static constexpr std::chrono::steady_clock::rep kNoGrace = std::numeric_limits<std::chrono::steady_clock::rep>::min();

  Fd master_;
  Fd slave_;
  Fd wake_;
  const TerminalSide side_;
  pid_t recorded_pid_ = 0;  // the program started here, while the record names it
  std::atomic<bool> interrupted_{false};
  std::atomic<std::chrono::steady_clock::rep> grace_ends_{kNoGrace};
};

}  // namespace

void end_programs(const std::vector<PtyProgram>& programs) {
  std::optional<PtyError> failed;
  std::vector<LinuxChild*> children;
  std::vector<LinuxPty*> terminals;
  for (const PtyProgram& program : programs) {
    auto* child = dynamic_cast<LinuxChild*>(&program.child);
    auto* terminal = dynamic_cast<LinuxPty*>(&program.terminal);
    if (child && terminal) {
      children.push_back(child);
      terminals.push_back(terminal);
      continue;
    }
    try {
      program.terminal.hang_up();  // another implementation ends its own
      program.child.kill();
    } catch (const PtyError& e) {
      if (!failed) failed = e;
    }
  }
  // Every child's lock is held through the walk (taken in one order, so two ends never wait on
  // each other); see kill_group.
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  std::vector<std::unique_lock<std::mutex>> locks;
  for (LinuxChild* child : children) locks.emplace_back(child->mutex());
  Sweep sweep;
  for (LinuxPty* terminal : terminals) sweep.sides.push_back(&terminal->side());
  for (LinuxChild* child : children) {
    try {
      child->kill_group(sweep);
    } catch (const PtyError& e) {
      if (!failed) failed = e;
    }
  }
  run_sweep(sweep);
  locks.clear();
  for (LinuxPty* terminal : terminals) terminal->start_grace();
  if (failed) throw *failed;
}

std::unique_ptr<PseudoTerminal> open_pseudo_terminal(PtySize size) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) fail("Cannot open a pseudo-terminal", errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail("Cannot open a pseudo-terminal", errno);
  char name[PATH_MAX];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) fail("Cannot open a pseudo-terminal", errno);
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) fail("Cannot open a pseudo-terminal", errno);
  struct stat slave_stat {};
  if (::fstat(slave.get(), &slave_stat) != 0) fail("Cannot open a pseudo-terminal", errno);

  winsize ws{size.rows, size.cols, 0, 0};
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) fail("Cannot size the pseudo-terminal", errno);
  // Non-blocking, so a write never waits on a program that does not read; reads wait in poll.
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail("Cannot set up the pseudo-terminal", errno);

  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) fail("Cannot set up the pseudo-terminal", errno);
  return std::make_unique<LinuxPty>(std::move(master), std::move(slave), std::move(wake),
                                    TerminalSide{name, slave_stat.st_rdev, slave_stat.st_dev, slave_stat.st_ino});
}

}  // namespace qm::platform
