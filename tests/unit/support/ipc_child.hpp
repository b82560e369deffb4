#pragma once
// quillmoor-ipc as a child process: its output lines as JSON, read with a time limit.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qm_test {

class IpcChild {
 public:
  // `unset` names environment variables the child starts without; `set` gives others a value;
  // `launcher` is a command line that runs the program (its path appended), as
  // `setpriv --reuid=N ... --` does.
  explicit IpcChild(const std::vector<std::string>& unset = {},
                    const std::vector<std::pair<std::string, std::string>>& set = {},
                    const std::vector<std::string>& launcher = {}) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      for (const auto& name : unset) unsetenv(name.c_str());
      for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(const_cast<char*>(QM_IPC_BINARY));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~IpcChild() {
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
    kill_now();
  }
  IpcChild(const IpcChild&) = delete;
  IpcChild& operator=(const IpcChild&) = delete;

  // Writes one request line whole; false once the program is gone (SIGPIPE must be ignored).
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  // Ends the program at once, as a crash would; its output written so far stays readable.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The next output line, or nullopt when none came within `limit`.
  std::optional<qm::json> next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return qm::json::parse(line);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const auto n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line that answers the request `id`, passing over the others; nullopt when none came
  // within `limit`.
  std::optional<qm::json> answer_to(const qm::json& id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = next_line(left);
      if (!line) return std::nullopt;
      if (line->is_object() && line->contains("id") && line->at("id") == id) return line;
    }
  }

  // Every line that comes within `limit`.
  std::vector<qm::json> lines_within(std::chrono::milliseconds limit) {
    std::vector<qm::json> lines;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return lines;
      auto line = next_line(left);
      if (!line) return lines;
      lines.push_back(std::move(*line));
    }
  }

  // Writes one request line.
  void send(const qm::json& request) {
    const std::string line = request.dump() + "\n";
    if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write to quillmoor-ipc failed");
    }
  }

  // Ends the input (as closing the program does) and waits for the exit: true when it came
  // within `limit`.
  bool close_and_wait(std::chrono::milliseconds limit) {
    close(stdin_);
    stdin_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace qm_test
