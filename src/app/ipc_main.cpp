// quillmoor-ipc: the back-end without windows, for tests and benchmarks. One JSON request per line
// on standard input, one JSON answer or event per line on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "app/application.hpp"
#include "app/data_folder_claim.hpp"
#include "app/process_start.hpp"
#include "core/command_error.hpp"
#include "core/json_limits.hpp"
#include "core/utf8.hpp"

namespace {

// Whether one of eight bytes is a control character, '"' or '\\'.
bool needs_escape8(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((x - ones * 0x20) & ~x & highs) != 0;
  return control || has_zero(x ^ (ones * '"')) || has_zero(x ^ (ones * '\\'));
}

// The same compact JSON as json::dump(-1, ' ', false, replace), with strings escaped in runs:
// the serializer's per-byte path is what limited pane output.
void append_json(std::string& out, const qm::json& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (value.type()) {
    case qm::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json(out, qm::json(key));
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case qm::json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        append_json(out, value[i]);
      }
      out += ']';
      return;
    }
    case qm::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (!qm::is_valid_utf8(text)) break;
      out += '"';
      const char* run = text.data();
      const char* end = run + text.size();
      for (const char* p = run; p < end; ++p) {
        while (end - p >= 8 && !needs_escape8(p)) p += 8;
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default: out += "\\u00"; out += kHex[c >> 4]; out += kHex[c & 0xF];
        }
      }
      out.append(run, end);
      out += '"';
      return;
    }
    default: break;
  }
  out += value.dump(-1, ' ', false, qm::json::error_handler_t::replace);
}

class LineWriter {
 public:
  LineWriter() {
    // A roomier pipe lets pane output flow while the reader of the lines is busy.
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }

  void write(const qm::json& line) {
    std::string& text = line_buffer();
    append_json(text, line);
    put(text);
  }
  // {"event":NAME,"payload":PAYLOAD}, without copying the payload into a line object first.
  void write_event(const std::string& event, const qm::json& payload) {
    std::string& text = line_buffer();
    text += "{\"event\":";
    append_json(text, qm::json(event));
    text += ",\"payload\":";
    append_json(text, payload);
    text += '}';
    put(text);
  }

 private:
  // Each writing thread keeps its buffer's capacity from line to line.
  static std::string& line_buffer() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
  }

  void put(std::string& text) {
    text += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
};

class HeadlessHandle : public qm::AppHandle {
 public:
  explicit HeadlessHandle(LineWriter& out) : out_(out), paths_(qm::resolve_app_paths()) {}

  void emit_to_all(const std::string& event, const qm::json& payload) override {
    out_.write_event(event, payload);
  }
  const qm::AppPaths& paths() const override { return paths_; }
  std::optional<std::string> pick_directory() override {
    throw qm::CommandError("The folder picker needs a window; quillmoor-ipc has none");
  }

 private:
  LineWriter& out_;
  qm::AppPaths paths_;
};

qm::CommandPayload payload_of(const qm::json& request) {
  if (request.contains("bytes")) return qm::CommandPayload::bytes();
  if (request.contains("args")) return {request.at("args"), false};
  return {qm::json::object(), false};
}

}  // namespace

int main() {
  // Two programs on one data folder would save over each other's workspace.
  const qm::AppPaths paths = qm::resolve_app_paths();
  const qm::DataFolderClaim claim = qm::claim_data_folder(paths);
  if (claim.held_elsewhere) {
    std::fprintf(stderr, "quillmoor-ipc: %s\n", qm::data_folder_held_text(paths).c_str());
    return 1;
  }
  qm::start_process();
  LineWriter out;
  HeadlessHandle handle(out);
  {
    qm::Application app(handle);
    app.setup();

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (qm::nests_deeper_than(line)) {
        // Answered with its id when that much of it is readable.
        const qm::json readable = qm::parse_json_pruned<qm::json>(line);
        const qm::json id = readable.is_object() && readable.contains("id") ? readable.at("id") : qm::json();
        out.write({{"id", id}, {"err", "request refused: " + qm::too_deep_text()}});
        continue;
      }
      qm::json request = qm::parse_request_json(line);
      if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
          !request.at("cmd").is_string()) {
        out.write({{"id", nullptr}, {"err", "request must be a JSON object with a string \"cmd\""}});
        continue;
      }
      qm::json id = request.contains("id") ? request.at("id") : qm::json();
      app.dispatcher().call(request.at("cmd").get<std::string>(), payload_of(request),
                            [&out, id](qm::CommandResult result) {
                              if (result.ok) {
                                out.write({{"id", id}, {"ok", result.value}});
                              } else {
                                out.write({{"id", id}, {"err", result.error}});
                              }
                            });
    }
    // Pane programs, an open waiting for npm or for another install, and its npm end with the input.
    app.end();
    // Leaving the scope stops the background loops at once and waits for the commands still running.
  }
  return 0;
}
