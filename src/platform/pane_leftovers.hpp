#pragma once
// What a crash of the program leaves of its panes, and how it is ended. The program keeps a
// record of its live pane programs in a file of its own; when the program dies, its watcher
// (pane_watcher.hpp) ends what is left of them, and so does the next start for any record whose
// program no longer runs (when the watcher died too). A process counts as a pane's when it was
// started with the run's mark in its environment (kPaneRunVariable, which every pane program gets
// and passes on) and is a member of the pane's session (every process group of the pane lies
// within it), or holds the pane's terminal open (a program that started a session of its own, as
// setsid does), and started no earlier than the pane; a session whose leader's pid now names a
// process of another start time is another's (a recycled pid). Pids and terminal numbers are
// reused, the mark is not: a record of a dead run ends nothing of the user's own. What left its
// pane on purpose (a session of its own that holds none of the pane's terminal: a daemon, a tmux
// server) is not the pane's, and outlives the program as it outlives any terminal.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc_table.hpp"

namespace qm::platform {

// One pane program as a record names it.
struct RecordedPane {
  pid_t pid = 0;  // also its session's id
  unsigned long long start_time = 0;
  TerminalSide terminal;
};

// A process as a record names its owner: the pid with its start time, in one boot.
struct ProcessIdentity {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  std::string boot;
};

// This process's identity; `pid` of another process (start_time 0 when it does not run).
ProcessIdentity identity_of(pid_t pid);

// The variable that marks a pane's programs as those of one run, and its value for the run of
// `owner` ("PID-START", no secret). The value for this run is taken once, at the first call.
inline constexpr const char* kPaneRunVariable = "QM_PANE_RUN";
std::string pane_run_token(const ProcessIdentity& owner);
const std::string& this_runs_pane_token();
// Whether the process carries the mark of `owner`'s run.
bool carries_run_of(pid_t pid, const std::string& token);

// The file in `folder` that holds the record of the run of `owner`.
std::filesystem::path pane_record_file(const std::filesystem::path& folder, const ProcessIdentity& owner);

// From now on this run keeps its record in `folder` (made when missing), rewritten whole at every
// change and removed when no pane is left. Until then nothing is recorded. Failures to write are
// ignored: the record is a safety net, not a condition for running a pane.
void keep_pane_record(const std::filesystem::path& folder);
// Adds a pane program started on `terminal`, or removes one.
void record_pane(pid_t pid, const TerminalSide& terminal);
void forget_pane(pid_t pid);

// The record's text and its reading. A text that is not a record reads as no panes.
std::string pane_record_text(const ProcessIdentity& owner, const std::vector<RecordedPane>& panes);
struct PaneRecord {
  ProcessIdentity owner;
  std::vector<RecordedPane> panes;
};
std::optional<PaneRecord> read_pane_record(const std::filesystem::path& file);

// Ends every process of `owner`'s run left of `panes`, again until a walk of the process table finds none (a
// shell may start another child meanwhile), within a bounded number of walks. `masters` says
// whether the panes' terminals may still be open: true only right at the program's death.
void end_pane_leftovers(const ProcessIdentity& owner, const std::vector<RecordedPane>& panes, Masters masters);

// Ends what is left of the panes of the record of `owner` in `folder` (once its program has died)
// and removes the record.
void end_leftovers_of(const std::filesystem::path& folder, const ProcessIdentity& owner);

// For every record in `folder` whose program no longer runs: ends what is left of its panes and
// removes it. A record of a running program (another instance) is left as it is.
void end_leftovers_of_ended_runs(const std::filesystem::path& folder);

}  // namespace qm::platform
