/*
 * Records on disk which panes this run has open, and kills the processes that panes of a run left
 * behind. keep_pane_record must come first: until it sets the file, record_pane and forget_pane do
 * nothing, and after it their changes rewrite the record under one mutex. Cleanup reads a record
 * back, compares its boot id and gives its panes to end_pane_leftovers. Pids are reused, so a pid
 * is paired with its start time wherever a process has to be recognised later.
 */
#include "platform/pane_leftovers.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace qm::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordHeader = "quillmoor panes 1";
constexpr const char* kRecordSuffix = ".panes";

// Empty when the file cannot be read. A record written with an empty id is refused by
// read_pane_record, so it leads to no kill.
std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// `file` stays empty until recording is switched on. The mutex guards the other fields and also
// the writing of the file, so that two changes cannot mix in the temporary file.
struct RunRecord {
  std::mutex mutex;
  std::optional<fs::path> file;
  ProcessIdentity owner;
  std::map<pid_t, RecordedPane> panes;
};

RunRecord& run_record() {
  static RunRecord record;
  return record;
}

// Whole or not at all: a reader (the watcher, a later start) never sees half a record.
void write_record(const RunRecord& record) {
  // The caller holds the mutex and has made sure that `file` is set.
  std::error_code ec;
  // A run without panes has no record file, so a later start finds nothing to clean up for it.
  if (record.panes.empty()) {
    fs::remove(*record.file, ec);
    return;
  }
  std::vector<RecordedPane> panes;
  for (const auto& [pid, pane] : record.panes) panes.push_back(pane);
  fs::create_directories(record.file->parent_path(), ec);
  // In the same folder, because a rename replaces a file in one step only within one filesystem.
  // The ending ".new" also hides it from end_leftovers_of_ended_runs, which looks at ".panes"
  // files.
  const fs::path temporary = record.file->string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << pane_record_text(record.owner, panes);
    // A failed write returns before the rename, so the earlier record stays in place.
    if (!out.flush()) return;
  }
  fs::rename(temporary, *record.file, ec);
}

bool same_process(const ProcessIdentity& process) {
  // Pids and start times can recur after a restart, so they identify a process only within one
  // boot.
  if (process.boot != boot_id()) return false;
  const auto stat = read_proc_stat(process.pid);
  return stat && stat->start_time == process.start_time;
}

// A pane's session is still its own unless the leader's pid now names another process: while a
// session has members its number is given to no new process.
bool session_is_the_panes(const RecordedPane& pane) {
  const auto leader = read_proc_stat(pane.pid);
  // A leader that is gone counts as yes: its shell may have ended while children live on in the
  // session.
  return !leader || leader->start_time == pane.start_time;
}

struct Leftovers {
  // A reference, so the vector must outlive this object; own_session has one entry for each pane,
  // in the same order.
  const std::vector<RecordedPane>& panes;
  std::vector<bool> own_session;  // per pane
  Masters masters;
  std::string token;  // the run's mark

  // A process counts as left over when it is not this one, runs as the same user, is no older than
  // a pane, is tied to that pane by session or terminal, and passes carries_run_of.
  bool holds(pid_t pid) const {
    if (pid == ::getpid()) return false;
    const auto stat = read_proc_stat(pid);
    if (!stat || !same_user(pid)) return false;
    for (std::size_t i = 0; i < panes.size(); ++i) {
      const RecordedPane& pane = panes[i];
      // A process older than the pane cannot come from it: for a pane started at 5000, one started
      // at 4200 is passed over.
      if (stat->start_time < pane.start_time) continue;
      // The open terminal also finds processes that moved to a session of their own but kept the
      // terminal.
      if ((own_session[i] && stat->session == pane.pid) || has_open(pid, {&pane.terminal}, masters)) {
        // The token is the same for all panes, so the first pane that matches settles the answer.
        return carries_run_of(pid, token);
      }
    }
    return false;
  }
};

}  // namespace

// start_time stays 0 when the process cannot be read.
ProcessIdentity identity_of(pid_t pid) {
  ProcessIdentity identity{pid, 0, boot_id()};
  if (const auto stat = read_proc_stat(pid)) identity.start_time = stat->start_time;
  return identity;
}

std::string pane_run_token(const ProcessIdentity& owner) {
  // Pid 4321 with start time 98765 gives "4321-98765", which also names the record file
  // "4321-98765.panes".
  return std::to_string(owner.pid) + "-" + std::to_string(owner.start_time);
}

const std::string& this_runs_pane_token() {
  static const std::string token = pane_run_token(identity_of(::getpid()));
  return token;
}

bool carries_run_of(pid_t pid, const std::string& token) { return started_with(pid, kPaneRunVariable, token); }

fs::path pane_record_file(const fs::path& folder, const ProcessIdentity& owner) {
  return folder / (pane_run_token(owner) + kRecordSuffix);
}

// Only remembers where to write; the file appears with the first recorded pane.
void keep_pane_record(const fs::path& folder) {
  RunRecord& record = run_record();
  std::lock_guard lock(record.mutex);
  record.owner = identity_of(::getpid());
  record.file = pane_record_file(folder, record.owner);
}

void record_pane(pid_t pid, const TerminalSide& terminal) {
  RunRecord& record = run_record();
  std::lock_guard lock(record.mutex);
  if (!record.file) return;
  const auto stat = read_proc_stat(pid);
  // Without a start time the pid could not be told from a later process with the same number, so
  // such a pane is not recorded.
  if (!stat) return;
  // Assigning replaces an old entry when the system has given its pid to a new pane.
  record.panes[pid] = RecordedPane{pid, stat->start_time, terminal};
  write_record(record);
}

void forget_pane(pid_t pid) {
  RunRecord& record = run_record();
  std::lock_guard lock(record.mutex);
  if (!record.file || record.panes.erase(pid) == 0) return;
  write_record(record);
}

std::string pane_record_text(const ProcessIdentity& owner, const std::vector<RecordedPane>& panes) {
  std::ostringstream text;
  // read_pane_record expects exactly this order of lines and fields, so the two must change
  // together.
  text << kRecordHeader << "\nboot " << owner.boot << "\nowner " << owner.pid << ' ' << owner.start_time << '\n';
  for (const RecordedPane& pane : panes) {
    const TerminalSide& t = pane.terminal;
    text << "pane " << pane.pid << ' ' << pane.start_time << ' ' << t.device << ' ' << t.filesystem << ' ' << t.inode
         << ' ' << t.path << '\n';
  }
  return text.str();
}

std::optional<PaneRecord> read_pane_record(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader) return std::nullopt;
  PaneRecord record;
  std::string word;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream boot(line);
  if (!(boot >> word >> record.owner.boot) || word != "boot") return std::nullopt;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream owner(line);
  if (!(owner >> word >> record.owner.pid >> record.owner.start_time) || word != "owner") return std::nullopt;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RecordedPane pane;
    TerminalSide& t = pane.terminal;
    // One bad line refuses the whole record. Pids must be positive because kill(2) takes zero and
    // negative numbers for groups of processes.
    if (!(fields >> word >> pane.pid >> pane.start_time >> t.device >> t.filesystem >> t.inode >> t.path) ||
        word != "pane" || pane.pid <= 0) {
      return std::nullopt;
    }
    record.panes.push_back(std::move(pane));
  }
  return record;
}

void end_pane_leftovers(const ProcessIdentity& owner, const std::vector<RecordedPane>& panes, Masters masters) {
  if (panes.empty()) return;
  Leftovers leftovers{panes, {}, masters, pane_run_token(owner)};
  // Settled once before the first kill, so the answers stay the same over all walks.
  for (const RecordedPane& pane : panes) leftovers.own_session.push_back(session_is_the_panes(pane));
  // A killed process may still show for a moment, and a shell may fork before its kill lands:
  // walk again until a walk finds nothing, within a bound.
  constexpr int kWalks = 50;
  // At most 50 walks with 10 ms after each, so about half a second of sleeping besides the walks
  // themselves.
  for (int walk = 0; walk < kWalks; ++walk) {
    bool found = false;
    for (pid_t pid : all_processes()) {
      if (!leftovers.holds(pid)) continue;
      found = true;
      // The same test goes along as the condition, since the pid may have passed to another
      // process after the check above.
      kill_if(pid, [&leftovers](pid_t p) { return leftovers.holds(p); });
    }
    if (!found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void end_leftovers_of(const fs::path& folder, const ProcessIdentity& owner) {
  const fs::path file = pane_record_file(folder, owner);
  // The file's name fixes only pid and start time, which another boot could repeat, so the boot id
  // is compared as well.
  if (auto record = read_pane_record(file); record && record->owner.boot == owner.boot) {
    end_pane_leftovers(record->owner, record->panes, Masters::Either);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

void end_leftovers_of_ended_runs(const fs::path& folder) {
  std::error_code ec;
  // A folder that is missing or cannot be read sets `ec` and ends the loop without an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    // Kept apart from `ec`, so trouble with one file does not stop the walk through the folder.
    std::error_code file_ec;
    if (file.extension() != kRecordSuffix || !it->is_regular_file(file_ec)) continue;
    const auto record = read_pane_record(file);
    if (record && same_process(record->owner)) continue;  // another instance, still running
    // From another boot nothing is left; from this one, the terminals closed with their program.
    if (record && record->owner.boot == boot_id()) end_pane_leftovers(record->owner, record->panes, Masters::Closed);
    // Also reached by a record that is unreadable or from another boot: its file goes, but no
    // process is killed for it.
    fs::remove(file, file_ec);
  }
}

}  // namespace qm::platform
