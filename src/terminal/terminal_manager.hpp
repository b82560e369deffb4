#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/pty.hpp"

namespace qm {
class EventSink;
}

namespace qm::terminal {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The registry of terminal panes by pane id. Its lock is always taken before a pane's, and never
// held while a terminal opens, a program starts, a pane's threads start or an event is emitted.
class TerminalManager {
 public:
  TerminalManager();
  // Ends every pane program (and reaps it) and every pane thread; raises no more events.
  ~TerminalManager();
  // The same, for a program that ends without destroying the manager. Idempotent.
  void end_all();
  TerminalManager(const TerminalManager&) = delete;
  TerminalManager& operator=(const TerminalManager&) = delete;

  // Starts program in a new terminal for the pane, first ending the pane's earlier process.
  // Raises terminal-status "running" with the new process number and the terminal's size. Throws with the failure's text.
  void spawn(EventSink& sink, const std::string& pane_id, const std::string& cwd, const std::string& program,
             const std::vector<std::string>& args, const EnvVars& env, platform::PtySize size);
  // Types command and a line end into the pane, first starting the login shell for it when the
  // pane has no process or env holds variables.
  void run_command(EventSink& sink, const std::string& pane_id, const std::string& command, const std::string& cwd,
                   platform::PtySize size, const EnvVars& env);
  // Throws "No process for pane" for a pane id that is not registered.
  void write(const std::string& pane_id, std::string_view input);
  void resize(const std::string& pane_id, platform::PtySize size);
  void kill(const std::string& pane_id);
  std::optional<std::string> cwd(const std::string& pane_id) const;
  json cwds() const;
  // The panes whose programs run, for a page that loads meanwhile: each one's pane id, process
  // number, terminal size, kept output and that output's end position (see PaneHistory).
  json live_panes() const;

  // With pacing on (the windowed program), a pane's terminal is read only while less than the
  // high mark of its output waits for the page's acknowledgement. For processes spawned later.
  void set_output_pacing(bool on);
  // The page has taken units (output units, see output_flow.hpp) of the process's output. Ignored unless the
  // pane id still names that process.
  void acknowledge_output(const std::string& pane_id, std::uint64_t process_id, std::size_t units);
  // A new page has started: what the pages before it were sent will never be acknowledged, so
  // every pane's count starts again from nothing.
  void clear_output_flow();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::terminal
