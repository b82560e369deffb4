/*
 * Starts a program with posix_spawn, gathers its stdout and stderr through two pipes, and returns
 * both with its exit code. run_captured sets up the pipes, file actions and process group; drain
 * then reads until both streams end or a limit is hit, and wait_for reaps the child. The order
 * matters: the parent drops its write ends before draining, and a group that hit a limit is killed
 * before the wait.
 */
#include "platform/run_captured.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

#include "platform/child_environment.hpp"
#include "platform/fd.hpp"
#include "platform/program_lookup.hpp"

namespace qm::platform {

namespace {

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec, so that programs other threads start meanwhile do not inherit our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Released by scope, so the throws for a missing program or a failed spawn free it too.
class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

using Clock = std::chrono::steady_clock;

// Reads both pipes to their ends, side by side, so that neither can fill up and stall the child.
// Stops early, without waiting for the ends, when a limit of `options` is reached.
RunEnd drain(int out_fd, int err_fd, std::string& out, std::string& err, const RunOptions& options) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  const auto deadline = Clock::now() + options.timeout;
  char buffer[8192];
  int open_count = 2;
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      // Rounded up: with 0.4 ms left poll sleeps 1 ms, where rounding down would give 0 and spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return RunEnd::TimedOut;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    for (int i = 0; i < 2; ++i) {
      // A finished stream has fd -1, which poll ignores. Any other event, a hang-up included,
      // leads to a read, so leftover bytes are taken before the end is seen.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        // Tested after the append, so a stream of exactly the cap passes, and one over it keeps up
        // to one buffer (8192 bytes) beyond the cap.
        if (options.output_cap > 0 && sinks[i]->size() > options.output_cap) return RunEnd::OutputTooLarge;
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return RunEnd::Exited;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const RunOptions& options) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate does not carry close-on-exec, so it survives the exec while the original pipe
  // ends close.
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());

  // A group of its own, so that a limit ends the program's children too.
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid the group id, which is why kill(-pid) reaches the group.
  posix_spawnattr_setpgroup(attributes.get(), 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_entries = child_environment(options.env);
  std::vector<char*> envp;
  // These pointers go into env_entries, which must stay unchanged until the spawn.
  for (std::string& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Found in the run's own search path; posix_spawnp would also try the empty entries.
  const std::optional<std::string> file = find_program(program, search_path_of(env_entries));
  if (!file) throw std::system_error(ENOENT, std::generic_category());

  pid_t pid = 0;
  // glibc reports a failed exec or chdir in the child as the return value.
  const int rc = ::posix_spawn(&pid, file->c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) throw std::system_error(rc, std::generic_category());
  // While the parent holds a write end, read never reports the end of the stream and drain would
  // not finish.
  out.write.reset();
  err.write.reset();
  if (options.on_group) options.on_group(pid);

  CapturedRun run;
  try {
    run.end = drain(out.read.get(), err.read.get(), run.out, run.err, options);
  } catch (...) {
    ::kill(-pid, SIGKILL);
    wait_for(pid);
    if (options.on_group) options.on_group(0);
    throw;
  }
  // The child is not yet reaped, so its pid cannot have been reused for another process.
  if (run.end != RunEnd::Exited) ::kill(-pid, SIGKILL);
  run.exit_code = wait_for(pid);
  if (options.on_group) options.on_group(0);
  return run;
}

}  // namespace qm::platform
