/*
 * AppFixture declares its members in order of dependence: the data folder, the handle that keeps
 * its path, then the application built on the handle. They are destroyed in reverse, so the
 * application is gone before its folder is removed. A command answers through a callback that
 * fills a promise, and call() blocks on it; ok() and err() add the expected outcome and hand back
 * the value or the error text.
 */
#pragma once
// Shared by the project, scan, skills and graphify tests: a temporary folder, an in-process
// application with a fake handle, and calls through its dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "core/dispatcher.hpp"

namespace qm_test {

namespace fs = std::filesystem;
using qm::json;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qm-project-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be writable and afterwards holds
    // the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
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

class FakeHandle : public qm::AppHandle {
 public:
  explicit FakeHandle(fs::path data_dir) { paths_.local_data_dir = std::move(data_dir); }
  void emit_to_all(const std::string&, const json&) override {}
  const qm::AppPaths& paths() const override { return paths_; }
  std::optional<std::string> pick_directory() override { return picked; }

  std::optional<std::string> picked;

 private:
  qm::AppPaths paths_;
};

// An application whose data folder is a temporary one; its setup hook is not run.
class AppFixture : public ::testing::Test {
 protected:
  TempDir data;
  TempDir dir;  // the test's own files
  FakeHandle handle{data.path()};
  qm::Application app{handle};

  qm::CommandResult call(const std::string& name, json args = json::object()) {
    std::promise<qm::CommandResult> answer;
    app.dispatcher().call(name, {std::move(args), false},
                          [&](qm::CommandResult r) { answer.set_value(std::move(r)); });
    // Waiting here also keeps the promise alive until the callback, which captured it by
    // reference, has set it.
    return answer.get_future().get();
  }

  json ok(const std::string& name, json args) {
    auto r = call(name, std::move(args));
    // EXPECT does not stop the test, so after a failure the caller continues with whatever value
    // the result holds.
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }

  std::string err(const std::string& name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error;
  }
};

}  // namespace qm_test
