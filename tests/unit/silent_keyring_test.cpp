// Runs inside tests/with_silent_keyring.sh: a Secret Service that takes every call and never
// answers. Every credential-store call ends with a clear error, and none holds up other commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "agents/provider_secrets.hpp"
#include "platform/credential_store.hpp"
#include "support/cloud_sync_harness.hpp"

namespace {

using qm::json;
using qm::platform::CredentialStoreError;
using qm::platform::SecretServiceStore;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kService = "dev.quillmoor.app";

// The call's error text, and how long it took.
template <typename Call>
std::pair<std::string, Clock::duration> failure_of(Call&& call) {
  const auto start = Clock::now();
  try {
    call();
  } catch (const CredentialStoreError& e) {
    return {e.what(), Clock::now() - start};
  }
  return {"(no failure)", Clock::now() - start};
}

TEST(SilentKeyring, EveryCallEndsWithTheTimeLimitsText) {
  SecretServiceStore store(milliseconds(300));
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"get", [&] { store.get_secret(kService, "a"); }},
      {"set", [&] { store.set_secret(kService, "a", "secret"); }},
      {"delete", [&] { store.delete_secret(kService, "a"); }},
  };
  for (const auto& c : cases) {
    const auto [text, took] = failure_of(c.call);
    EXPECT_EQ(text, "The keyring did not answer within 300 ms.") << c.name;
    // Bounded well below D-Bus's own 25 s, whatever the load of the machine.
    EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
  }
}

TEST(SilentKeyring, TheProgramsLimitIsFiveSeconds) {
  SecretServiceStore store;
  const auto [text, took] = failure_of([&] { store.get_secret(kService, "a"); });
  EXPECT_EQ(text, "The keyring did not answer within 5 s.");
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// More keyring calls at once than the task pool has workers: each ends with the error, and a
// command of the task pool answers while all of them still wait.
TEST(SilentKeyring, KeyringCommandsHoldNoTaskWorker) {
  qm_test::ScopedEnv no_env_key{"BRACKENHOLT_API_KEY", ""};
  // Long enough that the probe surely answers first, even on a loaded machine.
  SecretServiceStore store(std::chrono::seconds(10));
  qm_test::CloudSyncHarness harness(store);
  qm::agents::register_provider_secret_commands(harness.dispatcher(), store);

  const std::vector<std::pair<std::string, json>> keyring_calls = {
      {"get_provider_account_secrets", {{"accountId", "a"}}},
      {"set_provider_account_secrets", {{"accountId", "b"}, {"env", {{"K", "v"}}}}},
      {"delete_provider_account_secrets", {{"accountId", "c"}}},
      {"cloud_sync_status", json::object()},
      {"cloud_sync_api_key_status", json::object()},
      {"set_cloud_sync_api_key", {{"apiKey", "k"}}},
      {"delete_cloud_sync_api_key", json::object()},
  };
  std::vector<std::pair<std::string, std::future<qm::CommandResult>>> pending;
  for (int round = 0; round < 4; ++round) {
    for (const auto& [name, args] : keyring_calls) {
      json own = args;
      if (own.contains("accountId")) own["accountId"] = own["accountId"].get<std::string>() + std::to_string(round);
      pending.emplace_back(name, qm_test::send(harness.dispatcher(), name, own));
    }
  }

  auto probe = qm_test::call(harness.dispatcher(), "get_settings");
  EXPECT_TRUE(probe.ok) << probe.error;
  std::size_t answered_before_probe = 0;
  for (auto& [name, answer] : pending) {
    if (answer.wait_for(milliseconds(0)) == std::future_status::ready) ++answered_before_probe;
  }
  EXPECT_EQ(answered_before_probe, 0u);

  for (auto& [name, answer] : pending) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    const auto r = answer.get();
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    EXPECT_EQ(r.error, "The keyring did not answer within 10 s.") << name;
  }
}

}  // namespace
