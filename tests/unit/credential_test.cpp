// Runs inside tests/unit/with_keyring.sh: a private D-Bus session with a real gnome-keyring.
#include <gtest/gtest.h>

#include <future>

#include "agents/provider_secrets.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "support/test_app.hpp"

namespace {

using qm::json;
using qm_test::call;

// Direct reads of the store find the commands' entries only under this same service name.
constexpr const char* kService = "dev.quillmoor.app";

// The first read expects nothing under the account, so the test ends by deleting both entries it
// made; a leftover would fail a second run in the same keyring.
TEST(SecretServiceStore, StoresReplacesAndDeletesByServiceAndAccount) {
  qm::platform::SecretServiceStore store;
  const std::string account = "test-account-store";
  EXPECT_EQ(store.get_secret(kService, account), std::nullopt);

  store.set_secret(kService, account, "first");
  // An account name that begins with the other one: lookup and deletion must match the whole name,
  // or the checks below would meet the wrong entry.
  store.set_secret(kService, account + "-other", "other");
  EXPECT_EQ(store.get_secret(kService, account), "first");
  store.set_secret(kService, account, "second");
  EXPECT_EQ(store.get_secret(kService, account), "second");
  EXPECT_EQ(store.get_secret("another.service", account), std::nullopt);

  EXPECT_TRUE(store.delete_secret(kService, account));
  EXPECT_FALSE(store.delete_secret(kService, account));
  EXPECT_EQ(store.get_secret(kService, account), std::nullopt);
  EXPECT_EQ(store.get_secret(kService, account + "-other"), "other");
  EXPECT_TRUE(store.delete_secret(kService, account + "-other"));
}

// Commands run through runtime and use store, so both are declared before dispatcher, which is
// built on runtime, and the destructor waits until runtime is idle before any member goes.
class ProviderSecretCommands : public ::testing::Test {
 protected:
  ProviderSecretCommands() { qm::agents::register_provider_secret_commands(dispatcher, store); }
  ~ProviderSecretCommands() override { runtime.wait_idle(); }

  qm::platform::SecretServiceStore store;
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
};

TEST_F(ProviderSecretCommands, RoundTripOfOneAccountsVariables) {
  const json env = {{"OPENAI_API_KEY", "sk-test-123"}, {"OPENAI_BASE_URL", "http://127.0.0.1:9"}};
  auto set = call(dispatcher, "set_provider_account_secrets", {{"accountId", "acc-1"}, {"env", env}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_TRUE(set.value.is_null());

  // One entry under the program's service, its secret the JSON text of the variables.
  auto raw = store.get_secret(kService, "provider-account:acc-1");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(json::parse(*raw), env);

  auto got = call(dispatcher, "get_provider_account_secrets", {{"accountId", "acc-1"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, env);

  // A set replaces the whole entry and merges nothing: after it the two OPENAI variables are gone
  // and one variable is left.
  auto replaced = call(dispatcher, "set_provider_account_secrets",
                       {{"accountId", "acc-1"}, {"env", {{"ANTHROPIC_API_KEY", "k2"}}}});
  ASSERT_TRUE(replaced.ok) << replaced.error;
  EXPECT_EQ(call(dispatcher, "get_provider_account_secrets", {{"accountId", "acc-1"}}).value,
            json({{"ANTHROPIC_API_KEY", "k2"}}));

  auto del = call(dispatcher, "delete_provider_account_secrets", {{"accountId", "acc-1"}});
  ASSERT_TRUE(del.ok) << del.error;
  EXPECT_TRUE(del.value.is_null());
  EXPECT_EQ(store.get_secret(kService, "provider-account:acc-1"), std::nullopt);
}

// The store itself tells a missing entry apart, with nullopt and false, but the commands answer an
// empty object and null, so a caller needs no case for an account without secrets.
TEST_F(ProviderSecretCommands, MissingEntryIsEmptyAndDeletingItSucceeds) {
  auto got = call(dispatcher, "get_provider_account_secrets", {{"accountId", "never-stored"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, json::object());

  auto del = call(dispatcher, "delete_provider_account_secrets", {{"accountId", "never-stored"}});
  ASSERT_TRUE(del.ok) << del.error;
  EXPECT_TRUE(del.value.is_null());
}

TEST_F(ProviderSecretCommands, CallsForOneAccountApplyInOrder) {
  std::vector<std::future<qm::CommandResult>> answers;
  // Sends without waiting for an answer, so that all seven calls can be pending together.
  auto send = [&](const std::string& name, json args) { answers.push_back(qm_test::send(dispatcher, name, std::move(args))); };
  for (int i = 0; i < 5; ++i) {
    send("set_provider_account_secrets", {{"accountId", "ordered"}, {"env", {{"N", std::to_string(i)}}}});
  }
  send("delete_provider_account_secrets", {{"accountId", "ordered"}});
  send("set_provider_account_secrets", {{"accountId", "ordered"}, {"env", {{"N", "last"}}}});
  // Had the delete run after the last set, the read would give an empty object; had a numbered set
  // done so, N would be 0 to 4.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  EXPECT_EQ(call(dispatcher, "get_provider_account_secrets", {{"accountId", "ordered"}}).value,
            json({{"N", "last"}}));
  // The entry lives in the keyring and not in the fixture, so it has to be removed here.
  call(dispatcher, "delete_provider_account_secrets", {{"accountId", "ordered"}});
}

TEST_F(ProviderSecretCommands, RefusedArgumentsAndUnreadableEntries) {
  struct Case {
    const char* name;
    json args;
    const char* error;
  };
  // The first two rows fail on env, the third on an empty id beside a valid env, the last on a
  // missing id. The texts are compared whole, so a changed wording fails here too.
  const Case cases[] = {
      {"set_provider_account_secrets", {{"accountId", "a"}},
       "invalid args `env` for command `set_provider_account_secrets`: command set_provider_account_secrets "
       "missing required key env"},
      {"set_provider_account_secrets", {{"accountId", "a"}, {"env", {{"K", 5}}}},
       "invalid args `env` for command `set_provider_account_secrets`: invalid type: integer `5`, expected a string"},
      {"set_provider_account_secrets", {{"accountId", ""}, {"env", json::object()}},
       "Provider account id is required"},
      {"get_provider_account_secrets", json::object(),
       "invalid args `accountId` for command `get_provider_account_secrets`: command get_provider_account_secrets "
       "missing required key accountId"},
  };
  for (const auto& c : cases) {
    auto r = call(dispatcher, c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }

  // An entry that is not a JSON object (written outside the program) is refused without quoting it.
  store.set_secret(kService, "provider-account:broken", "{\"KEY\": \"sk-leak");
  auto r = call(dispatcher, "get_provider_account_secrets", {{"accountId", "broken"}});
  EXPECT_FALSE(r.ok);
  // The stored text ends inside a string, and a JSON parser's own message may quote what it last
  // read, so passing that message on could show the value.
  EXPECT_EQ(r.error.find("sk-leak"), std::string::npos) << r.error;
  store.delete_secret(kService, "provider-account:broken");
}

// A store that fails: its text reaches the page unchanged.
class FailingStore : public qm::platform::CredentialStore {
 public:
  // fail() does not return, so the overrides that promise a result need no return statement.
  void set_secret(const std::string&, const std::string&, const std::string&) override { fail(); }
  std::optional<std::string> get_secret(const std::string&, const std::string&) override { fail(); }
  bool delete_secret(const std::string&, const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw qm::platform::CredentialStoreError("Credential store: locked"); }
};

TEST(ProviderSecretCommandsFailing, PassOnTheStoresText) {
  FailingStore store;
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher(runtime);
  qm::agents::register_provider_secret_commands(dispatcher, store);
  for (const char* name :
       {"set_provider_account_secrets", "get_provider_account_secrets", "delete_provider_account_secrets"}) {
    // One set of arguments serves all three names: get and delete are given an env that their
    // other calls do without, and still reach the store.
    auto r = call(dispatcher, name, {{"accountId", "x"}, {"env", {{"K", "v"}}}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, "Credential store: locked") << name;
  }
  // Waits before the locals go, since the commands use the store and it is about to be destroyed.
  runtime.wait_idle();
}

}  // namespace
