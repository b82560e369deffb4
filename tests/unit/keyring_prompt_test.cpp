// A locked keyring whose unlock prompt the user may never answer, and keyrings that go away or
// hang part-way: the background sync raises no prompt, a prompt whose keyring went away ends
// its call, the driver's end ends every wait, and no call returns a GLib task twice.
// Runs in a private session (private_session.sh); each test starts the stand-in keyring it needs
// (tests/silent_secret_service.py) on that session's bus.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agents/provider_secrets.hpp"
#include "cloud_sync/sync_pass.hpp"
#include "core/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_sync_harness.hpp"
#include "support/ipc_child.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using qm::json;
using Clock = std::chrono::steady_clock;
using qm_test::IpcChild;
using qm_test::ScopedEnv;
using qm_test::TempDir;
using qm_test::within;
namespace fs = std::filesystem;

constexpr const char* kGoneText = "The keyring went away while its unlock prompt was shown.";
constexpr const char* kEndedText = "The keyring was not unlocked before the program ended.";

// The stand-in Secret Service with the given options, owning the name until stop().
class StandInKeyring {
 public:
  explicit StandInKeyring(std::vector<std::string> options, std::string log) : log_(std::move(log)) {
    options.insert(options.begin(), {QM_STAND_IN_KEYRING, "--log", log_});
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      close(ready[0]);
      close(ready[1]);
      std::vector<char*> argv;
      for (auto& option : options) argv.push_back(option.data());
      argv.push_back(nullptr);
      execv(QM_STAND_IN_KEYRING, argv.data());
      _exit(127);
    }
    close(ready[1]);
    // Its first line; the pipe stays open for its life, so no later print of it fails.
    std::string said;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') said += c;
    ready_ = ready[0];
    if (said != "ready") throw std::runtime_error("the stand-in keyring did not start");
  }
  ~StandInKeyring() { stop(); }
  StandInKeyring(const StandInKeyring&) = delete;
  StandInKeyring& operator=(const StandInKeyring&) = delete;

  // Ends it, as a crash of the keyring daemon does; its name is free once this returns.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(ready_);
    pid_ = -1;
  }

  // How many times it logged the line ("prompt shown", "prompt dismissed").
  int lines(const std::string& line) const {
    std::ifstream in(log_);
    int count = 0;
    for (std::string read; std::getline(in, read);) count += read == line ? 1 : 0;
    return count;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int ready_ = -1;
};

class KeyringPrompts : public ::testing::Test {
 protected:
  std::string log(const std::string& name) { return (scratch.path() / (name + ".log")).string(); }

  TempDir scratch{"qm-keyring-prompts"};
};

// The dispatcher's keyring commands on the session's keyring, with a limit far below the
// waits here, so that a call that kept it could not have waited for a prompt.
struct KeyringCommands {
  KeyringCommands() { qm::agents::register_provider_secret_commands(dispatcher, store); }
  ~KeyringCommands() { runtime.wait_idle(); }

  std::future<qm::CommandResult> read(const std::string& account) {
    return qm_test::send(dispatcher, "get_provider_account_secrets", {{"accountId", account}});
  }

  qm::platform::SecretServiceStore store{300ms};
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
};

TEST_F(KeyringPrompts, AKeyringThatGoesAwayWhileItsPromptIsShownEndsTheWaitAndLaterCallsGoOn) {
  KeyringCommands keyring;
  StandInKeyring first({"--locked"}, log("first"));
  auto waiting = keyring.read("a");
  ASSERT_TRUE(within(10s, [&] { return first.lines("prompt shown") == 1; }));

  // Restarted: the new one prompts as well, and its prompt is answered.
  first.stop();
  StandInKeyring second({"--locked", "--prompt-after", "0.2"}, log("second"));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const auto ended = waiting.get();
  EXPECT_FALSE(ended.ok);
  EXPECT_EQ(ended.error, kGoneText);

  auto later = keyring.read("b");
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  const auto answered = later.get();
  EXPECT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.value, json::object());
  EXPECT_EQ(second.lines("prompt shown"), 1);
}

TEST_F(KeyringPrompts, TheDriverEndsWithinSecondsOfItsInputWhileAReadWaitsAtAPromptAndAWriteBehindIt) {
  StandInKeyring keyring({"--locked"}, log("keyring"));
  IpcChild ipc;
  ipc.send(json{{"id", 1}, {"cmd", "get_provider_account_secrets"}, {"args", {{"accountId", "a"}}}});
  ASSERT_TRUE(within(10s, [&] { return keyring.lines("prompt shown") == 1; }));
  ipc.send(json{{"id", 2}, {"cmd", "set_provider_account_secrets"}, {"args", {{"accountId", "a"}, {"env", {{"K", "v"}}}}}});

  const auto closed = Clock::now();
  ASSERT_TRUE(ipc.close_and_wait(10s)) << "the driver still ran 10 s after its input closed";
  EXPECT_LT(Clock::now() - closed, 10s);
  for (int id : {1, 2}) {
    auto answer = ipc.answer_to(id, 1s);
    ASSERT_TRUE(answer) << "no answer to " << id;
    EXPECT_EQ(answer->value("err", ""), kEndedText) << answer->dump();
  }
  // No second prompt for the write, and the one shown was taken down.
  EXPECT_EQ(keyring.lines("prompt shown"), 1);
  EXPECT_EQ(keyring.lines("prompt dismissed"), 1);
}

// 35 s with nothing asked, while a pass is due at every period.
TEST_F(KeyringPrompts, TheBackgroundSyncRaisesNoPromptAndSaysItWaitsForTheKeyring) {
  StandInKeyring keyring({"--locked", "--prompt-after", "0.1", "--dismiss"}, log("keyring"));
  ScopedEnv delay{"QM_CLOUD_SYNC_START_DELAY_MS", "0"};
  ScopedEnv period{"QM_CLOUD_SYNC_PERIOD_MS", "500"};
  const auto started = Clock::now();
  IpcChild ipc({"BRACKENHOLT_API_KEY"});
  // A project whose records the sync queues, so that every pass has entries due.
  const json save{{"id", 1}, {"cmd", "update_settings"},
                  {"args", {{"key", "workspaceState"}, {"value", qm_test::workspace_with()}}}};
  ASSERT_TRUE(within(30s, [&] {
    ipc.send(save);
    auto answer = ipc.answer_to(1, 5s);
    return answer && answer->contains("ok");
  }));

  const fs::path database = fs::path(getenv("XDG_DATA_HOME")) / "dev.quillmoor.app" / qm::db::kDatabaseFile;
  const auto shown = [&] {
    return qm_test::query_rows(database, "SELECT valueJson FROM settings WHERE key = 'cloudSyncLastError'");
  };
  const json notice = json::array({json::array({json(qm::cloud_sync::kWaitsForKeyringText).dump()})});
  ASSERT_TRUE(within(30s, [&] { return shown() == notice || keyring.lines("prompt shown") > 0; }));
  EXPECT_EQ(keyring.lines("prompt shown"), 0);
  EXPECT_EQ(shown(), notice);
  EXPECT_GT(qm_test::query_rows(database, "SELECT COUNT(*) FROM outbox")[0][0].get<int>(), 0);

  while (Clock::now() - started < 35s && keyring.lines("prompt shown") == 0) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(keyring.lines("prompt shown"), 0);
  EXPECT_EQ(shown(), notice);
}

// GLib's criticals and warnings, counted while this lives.
class GlibReports {
 public:
  GlibReports() { previous_ = g_log_set_default_handler(&GlibReports::count, this); }
  ~GlibReports() { g_log_set_default_handler(previous_, nullptr); }
  GlibReports(const GlibReports&) = delete;
  GlibReports& operator=(const GlibReports&) = delete;

  int criticals() const { return criticals_; }
  std::string first() const {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  static void count(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    auto* self = static_cast<GlibReports*>(data);
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) return;
    std::lock_guard lock(self->mutex_);
    if (self->criticals_++ == 0) self->first_ = std::string(domain ? domain : "") + ": " + message;
  }

  GLogFunc previous_ = nullptr;
  std::atomic<int> criticals_{0};
  mutable std::mutex mutex_;
  std::string first_;
};

// A keyring that hangs once it has found the item: every call runs into its limit part-way,
// where a GIO task is easiest to return twice.
TEST_F(KeyringPrompts, AFuzzOfTheKeyringCommandsOnAHangingKeyringRaisesNoGlibCritical) {
  StandInKeyring keyring({"--unlocked-item"}, log("keyring"));
  GlibReports reports;
  KeyringCommands commands;
  std::mt19937 random(45);
  const std::vector<std::string> names{"get_provider_account_secrets", "set_provider_account_secrets",
                                       "delete_provider_account_secrets"};
  const std::vector<std::string> accounts{"a", "b", "\xEF\xBF\xBDx", "codex-primary", std::string(300, 'z'), "\"'\\"};
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < 90; ++i) {
    json args{{"accountId", accounts[random() % accounts.size()]}};
    const std::string& name = names[random() % names.size()];
    if (name == "set_provider_account_secrets") args["env"] = {{"K" + std::to_string(random() % 5), std::string(random() % 40, 'v')}};
    answers.push_back(qm_test::send(commands.dispatcher, name, args));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const auto r = answer.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("The keyring did not answer within 300 ms.", 0), 0u) << r.error;
  }
  commands.runtime.wait_idle();
  EXPECT_EQ(reports.criticals(), 0) << reports.first();
}

}  // namespace
