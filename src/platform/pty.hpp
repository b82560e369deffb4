#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The pseudo-terminal facility: a terminal of a given size with one program started in it.
// The Linux layer works over the pty pair and fork/exec; a Windows pseudo-console layer can
// offer the same operations.
namespace qm::platform {

// A terminal's size in character cells, as a pane opens and resizes it (its pixel size stays 0).
// A pane opens at 32 rows by 120 columns unless the page gives a size.
struct PtySize {
  std::uint16_t rows = 32;
  std::uint16_t cols = 120;
};

struct PtyCommand {
  std::string program;            // a path, or a name looked up in the absolute folders of PATH
  std::vector<std::string> args;  // after the program
  std::string cwd;                // exactly as given
  // Added to this process's own environment; a variable of the same name is replaced. The mark of
  // this run's panes (pane_leftovers.hpp) is always the run's own.
  std::vector<std::pair<std::string, std::string>> added_env;
};

// A failure of the facility; what() is the text the page sees.
class PtyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program started in a terminal.
class PtyChild {
 public:
  virtual ~PtyChild() = default;
  // Ends the program together with every process of its session (its process groups) that a
  // pane of this run started. Does nothing once the program has been reaped.
  virtual void kill() = 0;
  // Waits until the program has ended and reaps it; while jobs it left in its session run on, it
  // waits for them too, or for a kill.
  virtual void wait() = 0;
  // The operating system's process id.
  virtual long os_pid() const = 0;
};

struct PtyRead {
  enum class Kind { Data, End, Interrupted };
  Kind kind;
  std::size_t size = 0;  // bytes read for Data
};

class PseudoTerminal {
 public:
  virtual ~PseudoTerminal() = default;
  // Starts the program on the terminal's child side; once per terminal. Failing to find the
  // program or its working folder fails here with the reason.
  virtual std::shared_ptr<PtyChild> start(const PtyCommand& command) = 0;
  // Waits for output and reads at most capacity bytes. End: the output has ended (every
  // process has closed the terminal). Interrupted: interrupt() was called. Throws PtyError.
  virtual PtyRead read(char* buffer, std::size_t capacity) = 0;
  // Writes what the terminal takes now without waiting; answers the bytes written (maybe 0).
  virtual std::size_t write_some(const char* data, std::size_t size) = 0;
  // Waits at most timeout for room to write; true when there is room.
  virtual bool wait_writable(std::chrono::milliseconds timeout) = 0;
  virtual void resize(PtySize size) = 0;
  // Wakes a waiting read for good, so its thread can end.
  virtual void interrupt() = 0;
  // Ends the terminal for good, for programs that left the session but kept it: every process of
  // this user that a pane of this run started and that holds the child side open or has it as
  // controlling terminal is killed, and reads
  // answer End once the output has drained, or after a short grace if some holder survives.
  virtual void hang_up() = 0;
};

// A program and the terminal it was started in.
struct PtyProgram {
  PtyChild& child;
  PseudoTerminal& terminal;
};

// Ends programs for good, each as its terminal's hang_up() and then its kill() would, with one
// walk of the process table for all of them. Throws PtyError (the first failure; the others are
// ended all the same).
void end_programs(const std::vector<PtyProgram>& programs);

// Opens a terminal of the given size. Throws PtyError.
std::unique_ptr<PseudoTerminal> open_pseudo_terminal(PtySize size);

}  // namespace qm::platform
