#include "platform/proc_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/fd.hpp"

namespace qm::platform {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd stat_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (stat_fd.get() < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(stat_fd.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold blanks and parentheses.
  const char* close_paren = std::strrchr(text, ')');
  if (!close_paren) return std::nullopt;
  char state = 0;
  ProcStat stat;
  // Fields 3 to 22: the start time comes after fifteen fields we do not need.
  if (std::sscanf(close_paren + 1, " %c %ld %*d %ld %lu %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &state, &stat.ppid, &stat.session, &stat.tty, &stat.start_time) != 5) {
    return std::nullopt;
  }
  if (state == 'Z' || state == 'X') return std::nullopt;  // ended, waiting only to be reaped
  return stat;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return pids;
}

bool same_user(pid_t pid) {
  struct stat owner {};
  const std::string proc = "/proc/" + std::to_string(pid);
  return ::stat(proc.c_str(), &owner) == 0 && owner.st_uid == ::geteuid();
}

namespace {

// The process's environment as /proc shows it; nullopt where it cannot be read.
std::optional<std::string> environment_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  Fd environ_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (environ_fd.get() < 0) return std::nullopt;
  std::string entries;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(environ_fd.get(), chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    entries.append(chunk, static_cast<std::size_t>(n));
  }
  return entries;
}

}  // namespace

bool started_with(pid_t pid, std::string_view name, std::string_view value) {
  // In the middle of an exec (or of its end) a process shows no environment for a moment; one
  // started with none shows none for good, so the wait is bounded.
  constexpr int kReads = 100;
  std::optional<std::string> entries;
  for (int read = 1; (entries = environment_of(pid)) && entries->empty() && read < kReads; ++read) {
    if (!read_proc_stat(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!entries || entries->empty()) return false;
  // NUL-terminated entries; a leading NUL makes the first entry match like the others.
  entries->insert(entries->begin(), '\0');
  if (entries->back() != '\0') entries->push_back('\0');
  std::string wanted(1, '\0');
  wanted.append(name).append(1, '=').append(value).append(1, '\0');
  return entries->find(wanted) != std::string::npos;
}

bool shares_mount_namespace(pid_t pid) {
  struct stat ours {}, theirs {};
  const std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
  return ::stat("/proc/self/ns/mnt", &ours) == 0 && ::stat(link.c_str(), &theirs) == 0 && ours.st_ino == theirs.st_ino &&
         ours.st_dev == theirs.st_dev;
}

bool is_controlling_terminal(unsigned long tty, dev_t device) {
  if (tty == 0) return false;
  // The kernel's encoding: minor's low byte, then 12 bits of major, then the rest of minor.
  const unsigned int tty_major = (tty >> 8) & 0xfff;
  const unsigned int tty_minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
  return tty_major == major(device) && tty_minor == minor(device);
}

namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool names_side(std::string_view target, const TerminalSide& side, Masters masters) {
  const bool deleted = target.ends_with(kDeleted);
  if (deleted) target.remove_suffix(kDeleted.size());
  if (target != side.path) return false;
  return masters == Masters::Either || deleted == (masters == Masters::Closed);
}

}  // namespace

bool has_open(pid_t pid, const std::vector<const TerminalSide*>& sides, Masters masters) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return false;
  bool found = false;
  char target[PATH_MAX];
  while (!found) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    const std::string link = fd_dir + "/" + entry->d_name;
    // The link's text first: stat on a descriptor of a stuck network file could wait.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0) continue;
    for (const TerminalSide* side : sides) {
      if (!names_side(std::string_view(target, static_cast<std::size_t>(n)), *side, masters)) continue;
      struct stat file {};
      found = ::stat(link.c_str(), &file) == 0 && file.st_dev == side->filesystem && file.st_ino == side->inode;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void kill_if(pid_t pid, const std::function<bool(pid_t)>& still_wanted) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    if (errno == ENOSYS && still_wanted(pid)) ::kill(pid, SIGKILL);
    return;
  }
  if (!still_wanted(pid)) return;
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
}

}  // namespace qm::platform
