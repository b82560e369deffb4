#include "terminal/pane_output.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "terminal/output_channel.hpp"
#include "terminal/utf8_stream.hpp"

namespace qm::terminal {
namespace {

void emit_quietly(EventSink& sink, const char* event, const json& payload) {
  try {
    sink.emit_to_all(event, payload);
  } catch (...) {
    // A page that cannot be told misses the status; the pane's output goes on regardless.
  }
}

// The reader thread's body. It reads only while the page keeps up, so a program that floods
// blocks on its own output.
void pump_pty_output(platform::PseudoTerminal& pty, PaneFlow& flow, OutputChannel& channel) {
  char buffer[kReadChunkBytes];
  for (;;) {
    flow.wait_until_open();
    platform::PtyRead read{platform::PtyRead::Kind::Interrupted};
    try {
      read = pty.read(buffer, sizeof buffer);
    } catch (const std::exception& e) {
      channel.send({PtyOutput::Kind::Error, e.what()});
      break;
    }
    if (read.kind == platform::PtyRead::Kind::Data) {
      if (!channel.send({PtyOutput::Kind::Data, std::string(buffer, read.size)})) break;
      continue;
    }
    if (read.kind == platform::PtyRead::Kind::End) channel.send({PtyOutput::Kind::Eof, {}});
    break;
  }
  channel.close_sender();
}

}  // namespace

namespace {

json status_payload(const std::string& pane_id, std::uint64_t process_id, const char* status,
                    const std::optional<std::string>& message) {
  json payload = json::object();
  payload["paneId"] = pane_id;
  payload["processId"] = process_id;
  payload["status"] = status;
  payload["message"] = message ? json(*message) : json();
  return payload;
}

}  // namespace

void emit_terminal_status(EventSink& sink, const std::string& pane_id, std::uint64_t process_id,
                          const char* status, const std::optional<std::string>& message) {
  emit_quietly(sink, "terminal-status", status_payload(pane_id, process_id, status, message));
}

void emit_terminal_running(EventSink& sink, const std::string& pane_id, std::uint64_t process_id,
                           platform::PtySize size) {
  json payload = status_payload(pane_id, process_id, "running", std::nullopt);
  payload["cols"] = size.cols;
  payload["rows"] = size.rows;
  emit_quietly(sink, "terminal-status", payload);
}

void forward_pty_output(PaneOutputJob job) {
  OutputChannel channel(kChannelChunks);
  std::thread reader;
  try {
    reader = std::thread([&] { pump_pty_output(*job.pty, *job.flow, channel); });
  } catch (const std::system_error& e) {
    // Without a reader the pane can show nothing: report it and end the program.
    if (!job.stopping()) emit_terminal_status(*job.sink, job.pane_id, job.process_id, "failed", std::string(e.what()));
    try {
      job.child->kill();
    } catch (...) {
      // The failure is already reported; a kill that fails has found the program gone.
    }
  }

  if (reader.joinable()) {
    std::string buffer;
    buffer.reserve(kFlushBytes);
    std::string text;  // kept with its capacity: a flood flushes thousands of times a second
    Utf8Stream utf8;
    auto flush = [&](bool final) {
      // At the end, bytes held back by an earlier flush still become U+FFFD.
      if (buffer.empty() && !final) return;
      utf8.decode_into(buffer, final, text);
      buffer.clear();
      if (text.empty() || job.stopping()) return;
      // Counted before the page can see it, so its acknowledgement never comes first.
      job.flow->sent(output_units(text));
      json payload = json::object();
      payload["paneId"] = job.pane_id;
      payload["data"] = std::move(text);
      payload["processId"] = job.process_id;
      payload["outputEnd"] = job.history->append(payload["data"].get_ref<const std::string&>());
      emit_quietly(*job.sink, "terminal-output", payload);
      text = std::move(payload["data"].get_ref<std::string&>());
    };

    PtyOutput message{PtyOutput::Kind::Eof, {}};
    bool quiet = true;  // nothing came for a quiet spell
    while (!job.stopping()) {
      const auto outcome = channel.receive_for(kQuietTime, message);
      if (outcome == OutputChannel::Outcome::Timeout) {
        flush(false);
        quiet = true;
        continue;
      }
      if (outcome == OutputChannel::Outcome::Disconnected) break;
      if (message.kind == PtyOutput::Kind::Data) {
        // A few bytes after a quiet spell (a typed key's echo, a prompt) are sent at once; what
        // follows them is gathered as before, and so is a flood that goes on after a pause.
        const bool lone = quiet && buffer.empty() && message.bytes.size() <= kLoneReadBytes;
        quiet = false;
        buffer.append(message.bytes);
        if (lone || buffer.size() >= kFlushBytes) flush(false);
        continue;
      }
      flush(true);
      if (job.stopping()) break;
      if (message.kind == PtyOutput::Kind::Eof) {
        emit_terminal_status(*job.sink, job.pane_id, job.process_id, "exited", std::nullopt);
      } else {
        emit_terminal_status(*job.sink, job.pane_id, job.process_id, "failed", message.bytes);
      }
      break;
    }
    channel.close_receiver();
    job.flow->release();
    if (job.stopping()) job.pty->interrupt();
    reader.join();
  }

  job.on_end();
  job.child->wait();
}

}  // namespace qm::terminal
