// Runs inside tests/with_silent_keyring.sh --locked: a keyring that unlocks only through a prompt.
// A shown prompt is waited for past the call's limit and raised once for calls that meet it;
// the ctest entries choose how the stand-in's prompt ends (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agents/provider_secrets.hpp"
#include "core/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "platform/secret_service_unlock.hpp"
#include "support/test_app.hpp"

namespace {

using qm::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How many times the stand-in logged the line ("prompt shown", "prompt dismissed").
int log_lines(const std::string& line) {
  const char* path = std::getenv("QM_SECRET_SERVICE_LOG");
  if (!path) return -1;
  std::ifstream log(path);
  int count = 0;
  for (std::string read; std::getline(log, read);) count += read == line ? 1 : 0;
  return count;
}

// Waits (bounded) until the stand-in has logged the line.
void await_log_line(const std::string& line) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (log_lines(line) < 1 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_GE(log_lines(line), 1) << line;
}

class LockedKeyringCommands : public ::testing::Test {
 protected:
  LockedKeyringCommands() { qm::agents::register_provider_secret_commands(dispatcher, store); }
  ~LockedKeyringCommands() override { runtime.wait_idle(); }

  // Three accounts read at once, as a restore does.
  std::vector<std::future<qm::CommandResult>> read_three() {
    std::vector<std::future<qm::CommandResult>> answers;
    for (const char* id : {"a", "b", "c"}) {
      answers.push_back(qm_test::send(dispatcher, "get_provider_account_secrets", {{"accountId", id}}));
    }
    return answers;
  }

  // A limit far below the prompt's 2 s, so a call that kept it could not have waited.
  qm::platform::SecretServiceStore store{milliseconds(300)};
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
};

// --locked --prompt-after 2
TEST_F(LockedKeyringCommands, AnsweredPromptIsWaitedForAndRaisedOnce) {
  const auto start = Clock::now();
  for (auto& answer : read_three()) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto r = answer.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, json::object());
  }
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(log_lines("prompt shown"), 1);

  // Unlocked now: reads and writes raise no prompt.
  auto read = qm_test::call(dispatcher, "get_provider_account_secrets", {{"accountId", "a"}});
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(log_lines("prompt shown"), 1);
  EXPECT_EQ(log_lines("prompt dismissed"), 0);
}

// --locked --prompt-after 1 --dismiss
TEST_F(LockedKeyringCommands, DismissedPromptFailsEveryCallThatWaitedForIt) {
  for (auto& answer : read_three()) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto r = answer.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The keyring stayed locked: its unlock prompt was dismissed.");
  }
  EXPECT_EQ(log_lines("prompt shown"), 1);
}

// --locked (the prompt never completes)
TEST_F(LockedKeyringCommands, ProgramsEndStopsTheWaitAndDismissesThePrompt) {
  auto answer = qm_test::send(dispatcher, "set_provider_account_secrets", {{"accountId", "a"}, {"env", {{"K", "v"}}}});
  await_log_line("prompt shown");
  // Well past the limit the call still waits for the user.
  EXPECT_EQ(answer.wait_for(milliseconds(1500)), std::future_status::timeout);

  qm::platform::end_unlock_waits();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto r = answer.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "The keyring was not unlocked before the program ended.");
  await_log_line("prompt dismissed");
}

}  // namespace
