#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/event_sink.hpp"
#include "platform/pty.hpp"
#include "terminal/output_flow.hpp"
#include "terminal/pane_history.hpp"

namespace qm::terminal {

inline constexpr std::size_t kReadChunkBytes = 8192;
inline constexpr std::size_t kFlushBytes = 65536;
inline constexpr std::chrono::milliseconds kQuietTime{16};
// A read of at most this many bytes after a quiet spell is sent at once: an echo or a prompt.
inline constexpr std::size_t kLoneReadBytes = 512;
// Reads the channel holds before the reader waits for the forwarder: a pane's backlog stays
// under 512 KiB (a read of the terminal mostly gives 4 KiB under a flood).
inline constexpr std::size_t kChannelChunks = 64;

// Raises terminal-status; a failing emit is ignored.
void emit_terminal_status(EventSink& sink, const std::string& pane_id, std::uint64_t process_id,
                          const char* status, const std::optional<std::string>& message);
// Raises terminal-status "running" with the terminal's size.
void emit_terminal_running(EventSink& sink, const std::string& pane_id, std::uint64_t process_id,
                           platform::PtySize size);

// What one pane process's output forwarder works with.
struct PaneOutputJob {
  EventSink* sink = nullptr;
  std::string pane_id;
  std::uint64_t process_id = 0;
  std::shared_ptr<platform::PseudoTerminal> pty;
  std::shared_ptr<platform::PtyChild> child;
  // Paces the reader by what the page has acknowledged.
  std::shared_ptr<PaneFlow> flow;
  // Keeps what is sent, for a page that loads later.
  std::shared_ptr<PaneHistory> history;
  // True once the back-end is shutting down: no more events, leave at once.
  std::function<bool()> stopping;
  // Called when the output has ended: removes the pane if it still holds this process.
  std::function<void()> on_end;
};

// The forwarder thread's body: starts the reader, gathers its reads (a flush at kFlushBytes or
// after kQuietTime without output; a read of a few bytes after such a spell goes at once) into
// terminal-output events, kept in the pane's history and counted into its flow, raises terminal-status "exited" or
// "failed" at the end, then lets on_end remove the pane and reaps the program.
void forward_pty_output(PaneOutputJob job);

}  // namespace qm::terminal
