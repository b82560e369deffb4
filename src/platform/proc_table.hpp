#pragma once
// The process table as /proc shows it: who a process is, which terminal it holds, and a kill
// that never hits a recycled pid.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// The fields of /proc/PID/stat that tell whose a process is.
struct ProcStat {
  long ppid = 0;
  long session = 0;
  unsigned long tty = 0;  // the controlling terminal's device, in the kernel's encoding; 0: none
  unsigned long long start_time = 0;  // clock ticks since boot: with the pid, names one process
};

std::optional<ProcStat> read_proc_stat(pid_t pid);

// Every process id in /proc.
std::vector<pid_t> all_processes();

// Whether the process runs as this process's user and sees the same terminals (mount namespace).
bool same_user(pid_t pid);
// Whether the process was started with the variable set to `value`: /proc shows the environment a
// process was given when it started, whatever it has changed since. False where it cannot be read.
bool started_with(pid_t pid, std::string_view name, std::string_view value);
bool shares_mount_namespace(pid_t pid);

// The child side of a terminal as other processes see it.
struct TerminalSide {
  std::string path;      // /dev/pts/N
  dev_t device = 0;      // the terminal's device number
  dev_t filesystem = 0;  // with inode: this very file, not a namesake of another pts instance
  ino_t inode = 0;
};

// Whether the terminals' masters are still open. Once a master has closed, the kernel deletes its
// /dev/pts entry while holders keep the child side open (their links then read "PATH (deleted)"),
// and the number is not given to another terminal until the last holder has closed it.
enum class Masters { Open, Closed, Either };

bool is_controlling_terminal(unsigned long tty, dev_t device);
// Whether the process holds one of the sides open.
bool has_open(pid_t pid, const std::vector<const TerminalSide*>& sides, Masters masters = Masters::Open);

// Sends SIGKILL to pid if still_wanted holds once a pidfd pins the process, so a recycled pid is
// never hit. Without pidfds (older kernels) the check and the signal go by pid.
void kill_if(pid_t pid, const std::function<bool(pid_t)>& still_wanted);

}  // namespace qm::platform
