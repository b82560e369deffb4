// Start-up: the start-up record, the ready event's order and the setup hook's order, on a shell
// that stands in for GTK (no display in unit tests).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/application.hpp"
#include "app/built_in_config.hpp"
#include "app/startup.hpp"
#include "app/shell.hpp"
#include "db/init_database.hpp"
#include "voice/voice_key.hpp"
#include "support/cloud_sync_harness.hpp"
#include "support/test_app.hpp"

namespace qm::generated {
// Checks start-up in three ways: reading the record built from the fixture's assets, giving the
// parsers text directly, and passing a FakeShell to on_ready or run_application and comparing the
// order of its log. FakeShell is both the shell that creates windows and the handle that receives
// events, so one object sees both sides. Where the real setup steps run, the store opens in the
// background, so those tests poll until a deadline instead of checking at once.
const AssetTable& test_fixture_assets();
}

namespace {
namespace fs = std::filesystem;

// Records each window it is asked for instead of opening one. The base FakeHandle gets the data
// folder, so the same object can be given to qm::Application.
class FakeShell : public qm::Shell, public qm_test::FakeHandle {
 public:
  // `failing_label` names the window whose creation throws, which lets a test break start-up at a
  // chosen point.
  explicit FakeShell(fs::path data_dir, std::string failing_label = {})
      : FakeHandle(std::move(data_dir)), failing_(std::move(failing_label)) {}

  void create_window(const qm::WindowConfig& window) override {
    // Throws before the log entry is made, so a window that failed leaves no trace in entries().
    if (window.label == failing_) throw std::runtime_error("no display for " + window.label);
    log("window " + window.label);
  }
  // Calls on_ready once on the caller's thread and returns, so run_application comes back without
  // an event loop. "loop" is logged first, which shows whether the windows are made inside the
  // ready event or before it.
  void run(const qm::StartupRecord&, qm::Dispatcher&, const std::function<void()>& on_ready) override {
    log("loop");
    on_ready();
  }
  void quit() override {}

  void log(const std::string& entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(entry);
  }
  // Returns a copy taken under the lock, so a test can compare it while other threads may still
  // log.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::string failing_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

class Startup : public testing::Test {
 protected:
  // Must stay above dir_, whose initialiser reads its path: members are initialised in the order
  // they are declared.
  qm_test::TempDir folder_{"qm-startup"};
  const fs::path dir_ = folder_.path();
};

TEST_F(Startup, RecordHoldsTheBuiltInConfiguration) {
  const qm::StartupRecord record = qm::build_startup_record(qm::generated::test_fixture_assets());
  const qm::BuiltInConfig& c = record.config;
  EXPECT_EQ(c.product_name, "Quillmoor");
  EXPECT_EQ(c.identifier, "dev.quillmoor.app");
  EXPECT_EQ(record.package.name, "Quillmoor");
  EXPECT_EQ(record.package.description, "Quillmoor local AI agent workspace");
  EXPECT_EQ(record.package.version.major, 0u);
  EXPECT_EQ(record.package.version.minor, 1u);
  EXPECT_EQ(record.package.version.patch, 0u);
  EXPECT_TRUE(record.package.version.pre.empty());
  EXPECT_EQ(c.development_address.host, "localhost");
  EXPECT_EQ(c.development_address.port, 1420);
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_EQ(c.packaging_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(record.icon->width, 32);
  EXPECT_EQ(record.icon->height, 32);
  EXPECT_NE(record.assets.find("/index.html"), nullptr);

  // ASSERT, not EXPECT: with fewer than two windows the indexing below would read past the end of
  // the vector.
  ASSERT_EQ(c.windows.size(), 2u);
  const qm::WindowConfig& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quillmoor");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1500, 950));
  EXPECT_EQ(main.min_width, 1100);
  EXPECT_EQ(main.min_height, 720);
  EXPECT_FALSE(main.system_frame);
  EXPECT_TRUE(main.visible_when_created && main.focused_when_created && main.resizable && !main.transparent &&
              !main.always_on_top);
  EXPECT_TRUE(main.listed_in_taskbar);

  const qm::WindowConfig& overlay = c.windows[1];
  EXPECT_EQ(overlay.label, "voice-overlay");
  EXPECT_EQ(overlay.title, "Voice Capture");
  EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(220, 78));
  // A size left out of the configuration stays an empty optional rather than becoming zero.
  EXPECT_FALSE(overlay.min_width.has_value());
  // The flags are joined with ||, so the check fails if even one of the five is on.
  EXPECT_FALSE(overlay.visible_when_created || overlay.focused_when_created || overlay.system_frame ||
               overlay.resizable || overlay.listed_in_taskbar);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.created_at_start);
}

// The marks themselves are dropped: "-beta.1" gives pre "beta.1" and "+build.5" gives build
// "build.5". The refused texts cover too few and too many parts, a leading zero ("01.1.0"),
// letters and an empty part ("0..1").
TEST(StartupParsing, VersionAndAddress) {
  const qm::SemVer v = qm::parse_semver("1.22.3-beta.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, "beta.1");
  EXPECT_EQ(v.build, "build.5");
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "0..1"}) {
    EXPECT_THROW(qm::parse_semver(bad), std::runtime_error) << bad;
  }
  const qm::DevelopmentAddress url = qm::parse_development_address("http://localhost:1420/");
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.path, "/");
  // In turn: no scheme, an empty host, a port above 65535 and a port that is not a number.
  for (const char* bad : {"localhost:1420", "http://:1420/", "http://localhost:99999/", "http://localhost:x/"}) {
    EXPECT_THROW(qm::parse_development_address(bad), std::runtime_error) << bad;
  }
}

// Sizes and positions are [first, second] pairs; a window that leaves a setting out gets its default.
TEST(StartupParsing, WindowPairsAndDefaults) {
  const qm::BuiltInConfig c = qm::parse_built_in_config(R"({
    "product": {"name": "P", "version": "1.0.0", "identifier": "dev.p"},
    "windows": [{"label": "w", "title": "T", "inner_size": [300, 200], "max_inner_size": [800, 600],
                 "position": [10, 20], "listed_in_taskbar": false}],
    "web_view": {}, "security": {}, "application": {},
    "build": {"development_address": "https://example.test/app", "frontend_folder": "out"},
    "packaging_icons": []})");
  ASSERT_EQ(c.windows.size(), 1u);
  const qm::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(300, 200));
  EXPECT_FALSE(w.min_width.has_value() || w.min_height.has_value());
  EXPECT_EQ(std::pair(w.max_width, w.max_height), std::pair(std::optional(800), std::optional(600)));
  EXPECT_EQ(std::pair(w.x, w.y), std::pair(std::optional(10), std::optional(20)));
  EXPECT_FALSE(w.listed_in_taskbar);
  EXPECT_TRUE(w.created_at_start && w.visible_when_created && w.system_frame && w.takes_dropped_files);
  // "web_view" is an empty object here, so this value can only be the default.
  EXPECT_TRUE(c.web_view.scripts_enabled);
  // The address names no port, so the parser takes the one that belongs to https.
  EXPECT_EQ(c.development_address.port, 443);
  EXPECT_EQ(c.frontend_folder, "out");
}

// Calls on_ready directly, without FakeShell::run, so the log has no "loop" entry. An empty
// optional means success.
TEST_F(Startup, WindowsInOrderThenSetup) {
  FakeShell shell(dir_);
  const qm::StartupRecord record = qm::build_startup_record(qm::generated::test_fixture_assets());
  const auto failure = qm::on_ready(shell, record, [&] { shell.log("setup"); });
  EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(shell.entries(), (std::vector<std::string>{"window main", "window voice-overlay", "setup"}));
}

// on_ready catches the exception and returns its text behind a fixed prefix. The empty log proves
// both claims at once: neither the overlay nor the setup callback was reached.
TEST_F(Startup, FailingMainWindowStopsBeforeTheOverlayAndSetup) {
  FakeShell shell(dir_, "main");
  const qm::StartupRecord record = qm::build_startup_record(qm::generated::test_fixture_assets());
  const auto failure = qm::on_ready(shell, record, [&] { shell.log("setup"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "Failed to setup app: no display for main");
  EXPECT_TRUE(shell.entries().empty());
}

// EXPECT_EXIT runs the block in a child process, so the exit with code 101 does not end the test
// run, and it matches the text against the child's stderr. The shell and application are built
// inside the block so that they exist in the child only.
TEST_F(Startup, FailingWindowEndsTheProcessWithItsText) {
  EXPECT_EXIT(
      {
        FakeShell shell(dir_, "voice-overlay");
        qm::Application app(shell);
        qm::run_application(shell, app, qm::generated::test_fixture_assets());
      },
      testing::ExitedWithCode(101), "Failed to setup app: no display for voice-overlay");
}

// The setup hook's real starts, in the hook's own order: after each one, what it started runs and
// what comes later has not started.
TEST_F(Startup, SetupHookStartsTheVoiceKeyThenTheCloudSyncThenTheStore) {
  // Set before the application is built, and declared first so that they are destroyed after it.
  // No start delay and a 20 ms period let sync passes happen within the waits below.
  qm_test::ScopedEnv delay{"QM_CLOUD_SYNC_START_DELAY_MS", "0"};
  qm_test::ScopedEnv period{"QM_CLOUD_SYNC_PERIOD_MS", "20"};
  FakeShell shell(dir_);
  qm::Application app(shell);
  const std::vector<qm::Application::SetupStep> steps = app.setup_steps();
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.name);
  // Fixes the order before the steps are called by index; a changed list stops the test here.
  ASSERT_EQ(names, (std::vector<std::string>{"voice key", "cloud sync", "db task"}));

  // Voice-key events reach the application's handle once the voice key has started.
  int probes = 0;
  // Each call emits a state with a new number, such as "probe 2", so an event left from an earlier
  // call cannot count as a hit. The events are read right after the emit, without waiting.
  const auto voice_key_reaches_the_handle = [&] {
    const std::string probe = "probe " + std::to_string(++probes);
    qm::voice::emit_voice_key_event(probe, "none");
    for (const auto& event : shell.events()) {
      if (event.name == qm::voice::kVoiceKeyEvent && event.payload.value("state", "") == probe) return true;
    }
    return false;
  };
  // COUNT(*) gives one row with one column, hence [0][0]. Needs the database file to exist, so it
  // is called only after the store has opened.
  const auto outbox_rows = [&] {
    return qm_test::query_rows(dir_ / qm::db::kDatabaseFile, "SELECT COUNT(*) FROM outbox")[0][0].get<int>();
  };
  // That something does not happen cannot be polled for, so a fixed pause gives a store opened too
  // early time to show. At a 20 ms period, 300 ms is also room for about 15 sync periods.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

  EXPECT_FALSE(voice_key_reaches_the_handle());
  steps[0].start();
  EXPECT_TRUE(voice_key_reaches_the_handle());
  settle();
  EXPECT_EQ(app.db().current(), nullptr) << "the store opened before its start";

  steps[1].start();
  settle();
  EXPECT_EQ(app.db().current(), nullptr) << "the store opened before its start";

  steps[2].start();
  // Both waits below share this deadline: if the store takes 5 s to open, 15 s are left for the
  // outbox.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!app.db().current() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops here on failure, because the settings command and the outbox query below need an open
  // store.
  ASSERT_NE(app.db().current(), nullptr);
  // The loop started by the second start copies the workspace into the outbox.
  qm_test::ok(app, "update_settings", {{"key", "workspaceState"}, {"value", qm_test::workspace_with()}});
  while (outbox_rows() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Counts once more after the loop, so a row written just as the deadline passed is still
  // accepted.
  EXPECT_GT(outbox_rows(), 0) << "no cloud-sync pass ran";
}

// "loop" comes before the windows because they are created inside the ready event. The real setup
// writes nothing to the shell's log, so its effect is seen through the store instead.
TEST_F(Startup, RunApplicationRunsTheRealSetupAfterTheWindows) {
  FakeShell shell(dir_);
  qm::Application app(shell);
  qm::run_application(shell, app, qm::generated::test_fixture_assets());
  EXPECT_EQ(shell.entries(), (std::vector<std::string>{"loop", "window main", "window voice-overlay"}));
  // The database task ran: the store opens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!app.db().current() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(app.db().current(), nullptr);
}

}  // namespace
