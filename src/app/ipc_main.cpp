// quillmoor-ipc: the back-end without windows, for tests and benchmarks. One JSON request per line
// on standard input, one JSON answer or event per line on standard output.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/application.hpp"
#include "core/command_error.hpp"

namespace {

class LineWriter {
 public:
  void write(const qm::json& line) {
    const std::string text = line.dump(-1, ' ', false, qm::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class HeadlessHandle : public qm::AppHandle {
 public:
  explicit HeadlessHandle(LineWriter& out) : out_(out), paths_(qm::resolve_app_paths()) {}

  void emit_to_all(const std::string& event, const qm::json& payload) override {
    out_.write({{"event", event}, {"payload", payload}});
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
  LineWriter out;
  HeadlessHandle handle(out);
  {
    qm::Application app(handle);
    app.setup();

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      qm::json request = qm::json::parse(line, nullptr, false);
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
    // Leaving the scope waits for the commands still running.
  }
  return 0;
}
