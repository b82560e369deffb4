#pragma once
// What the back-end tests share: temporary folders, file and environment helpers, a fake
// application handle that records events, calls through a dispatcher, and an in-process
// application on a temporary data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"

namespace qm_test {

namespace fs = std::filesystem;
using qm::json;

// Upper bounds only: every wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds kEventWait{10};
inline constexpr std::chrono::seconds kAnswerWait{120};

// A new folder of its own under the system's temporary folder, removed with its content.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qm-test") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& file, const std::string& content = {}) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string env_text(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// Sets an environment variable; the value from before (or its absence) comes back at the end of
// the scope, whatever was set in between.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* was = getenv(name_.c_str())) was_ = was;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_) setenv(name_.c_str(), was_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> was_;
};

// A zombie counts as ended: whoever inherits an orphan may be slow to reap it.
inline bool process_alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && stat.compare(state + 2, 1, "Z") != 0;
}

// Within `limit`, polling; true once `done` holds.
template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether the process has ended within ten seconds (a loaded machine can take a while to reap).
inline bool wait_until_ended(pid_t pid) {
  for (int i = 0; i < 1000 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !process_alive(pid);
}

struct Event {
  std::string name;
  json payload;
};

// An application handle whose data folder is a test folder; it keeps every event raised, and
// its folder picker answers `picked`.
class FakeHandle : public qm::AppHandle {
 public:
  explicit FakeHandle(fs::path data_dir = {}) { paths_.local_data_dir = std::move(data_dir); }

  void emit_to_all(const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  const qm::AppPaths& paths() const override { return paths_; }
  // Before the first call that reads them.
  void set_resource_dir(fs::path dir) { paths_.resource_dir = std::move(dir); }
  void set_cache_dir(fs::path dir) { paths_.cache_dir = std::move(dir); }
  std::optional<std::string> pick_directory() override { return picked; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = kEventWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  std::optional<std::string> picked;

 private:
  qm::AppPaths paths_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Sends one call; the future gets its answer (the promise lives as long as the call needs it).
inline std::future<qm::CommandResult> send(qm::Dispatcher& dispatcher, const std::string& name,
                                           json args = json::object()) {
  auto answer = std::make_shared<std::promise<qm::CommandResult>>();
  auto future = answer->get_future();
  dispatcher.call(name, {std::move(args), false}, [answer](qm::CommandResult r) { answer->set_value(std::move(r)); });
  return future;
}

// A call that has not answered within `limit` fails the test instead of hanging it.
inline qm::CommandResult call(qm::Dispatcher& dispatcher, const std::string& name, json args = json::object(),
                              std::chrono::milliseconds limit = kAnswerWait) {
  auto future = send(dispatcher, name, std::move(args));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return qm::CommandResult::failure("no answer");
  }
  return future.get();
}

inline json ok(qm::Dispatcher& dispatcher, const std::string& name, json args = json::object()) {
  auto r = call(dispatcher, name, std::move(args));
  EXPECT_TRUE(r.ok) << name << ": " << r.error;
  return r.value;
}

inline std::string err(qm::Dispatcher& dispatcher, const std::string& name, json args = json::object()) {
  auto r = call(dispatcher, name, std::move(args));
  EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
  return r.error;
}

inline std::future<qm::CommandResult> send(qm::Application& app, const std::string& name, json args = json::object()) {
  return send(app.dispatcher(), name, std::move(args));
}
inline qm::CommandResult call(qm::Application& app, const std::string& name, json args = json::object()) {
  return call(app.dispatcher(), name, std::move(args));
}
inline json ok(qm::Application& app, const std::string& name, json args = json::object()) {
  return ok(app.dispatcher(), name, std::move(args));
}

// An application whose data folder is a temporary one; its setup hook is not run.
class AppFixture : public ::testing::Test {
 protected:
  TempDir data;
  TempDir dir;  // the test's own files
  FakeHandle handle{data.path()};
  qm::Application app{handle};

  qm::CommandResult call(const std::string& name, json args = json::object()) {
    return qm_test::call(app.dispatcher(), name, std::move(args));
  }
  json ok(const std::string& name, json args) { return qm_test::ok(app.dispatcher(), name, std::move(args)); }
  std::string err(const std::string& name, json args) { return qm_test::err(app.dispatcher(), name, std::move(args)); }
};

}  // namespace qm_test
