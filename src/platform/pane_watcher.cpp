#include "platform/pane_watcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pane_leftovers.hpp"

namespace qm::platform {
namespace {

// The watcher's whole life. `death` reads its end once the program's last descriptor of the pipe
// has closed, which the kernel does when the program ends.
[[noreturn]] void watch(int death, const std::filesystem::path& folder, const ProcessIdentity& owner) {
  // Out of the program's session and process group, so that signals meant for them (a terminal's
  // Ctrl+C or hang-up, a kill of the group) leave it to do its work; it ends on its own.
  ::setsid();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  ::prctl(PR_SET_NAME, "quillmoor-watch");
  // Nothing of the program's stays open here: a reader of its output must see the end with the
  // program's own, and its files and terminals must close with it.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (::dup2(death, 3) != 3) ::_exit(1);
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4; fd < 4096; ++fd) ::close(fd);
  }
  // Off the folder it was started in, so the watcher holds no directory busy; where "/" cannot be
  // entered it watches just as well from where it is.
  [[maybe_unused]] const int left_folder = ::chdir("/");

  end_leftovers_of_ended_runs(folder);
  char byte;
  for (;;) {
    const ssize_t n = ::read(3, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  end_leftovers_of(folder, owner);
  ::_exit(0);
}

}  // namespace

void start_pane_watcher(const std::filesystem::path& folder) {
  keep_pane_record(folder);
  int pipe_ends[2];
  // Close-on-exec: no program we start may keep the program's end open after its death.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  const ProcessIdentity owner = identity_of(::getpid());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[1]);
    watch(pipe_ends[0], folder, owner);
  }
  ::close(pipe_ends[0]);
  // Without a watcher a later start still ends what a crash leaves.
  if (pid < 0) ::close(pipe_ends[1]);
  // The write end stays open for the life of the program, on purpose.
}

}  // namespace qm::platform
