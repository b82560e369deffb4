// Runs inside tests/unit/with_keyring.sh: the cloud API key in a real Secret Service, and the key
// a push sends.
#include <gtest/gtest.h>

#include "support/cloud_sync_harness.hpp"

namespace {

using qm::json;
using qm_test::ScopedEnv;

// The tests read and plant the secret directly in the keyring, so this pair has to match the names
// under which the commands store the key.
constexpr const char* kService = "dev.quillmoor.app";
constexpr const char* kAccount = "brackenholt-api-key";

class CloudSyncKeyTest : public ::testing::Test {
 protected:
  // Deleting at both ends keeps a key left by an aborted run from turning the first status into
  // "keychain", and leaves nothing for the next test.
  CloudSyncKeyTest() { store.delete_secret(kService, kAccount); }
  ~CloudSyncKeyTest() override { store.delete_secret(kService, kAccount); }

  json key_status(const std::string& command, json args = json::object()) {
    return qm_test::ok(harness.dispatcher(), command, std::move(args));
  }

  // Declared first, so the variable is overridden before the harness is built. The store comes
  // before the harness for a similar reason: members die in reverse order, and the harness uses
  // the store.
  ScopedEnv no_env_key{"BRACKENHOLT_API_KEY", ""};
  qm::platform::SecretServiceStore store;
  qm_test::CloudSyncHarness harness{store};
};

const json kNone = {{"configured", false}, {"source", "none"}};
const json kKeychain = {{"configured", true}, {"source", "keychain"}};
const json kEnv = {{"configured", true}, {"source", "env"}};

TEST_F(CloudSyncKeyTest, KeyCommandsStoreTrimmedKeysAndRefuseUnusableOnes) {
  EXPECT_EQ(key_status("cloud_sync_api_key_status"), kNone);
  // The reply to a set is the new status. Blanks and tabs around the key are trimmed, so "
  // key-1\t " is stored as "key-1".
  EXPECT_EQ(key_status("set_cloud_sync_api_key", {{"apiKey", "  key-1\t "}}), kKeychain);
  EXPECT_EQ(store.get_secret(kService, kAccount), "key-1");
  EXPECT_EQ(harness.status()["keySource"], "keychain");

  // In the third row the literal is split to end the hex escape: unsplit, the c and d would be
  // read as more hex digits. A line break inside a key would end the authorization header that
  // carries it.
  const struct {
    const char* typed;
    const char* error;
  } refused[] = {{"", "API key is required"},
                 {" \n ", "API key is required"},
                 {"ab\x01" "cd", "API key must not contain control characters"},
                 {"ab\r\nX-Other: 1", "API key must not contain control characters"},
                 {"ab\x7f", "API key must not contain control characters"}};
  for (const auto& r : refused) {
    EXPECT_EQ(qm_test::err(harness.dispatcher(), "set_cloud_sync_api_key", {{"apiKey", r.typed}}), r.error) << r.typed;
  }
  // A refused key leaves the stored one as it was.
  EXPECT_EQ(store.get_secret(kService, kAccount), "key-1");

  {
    ScopedEnv env{"BRACKENHOLT_API_KEY", " env-key "};
    EXPECT_EQ(key_status("cloud_sync_api_key_status"), kEnv);
    // The environment wins over the keyring, so the source stays "env", yet the new key is still
    // written to the keyring.
    EXPECT_EQ(key_status("set_cloud_sync_api_key", {{"apiKey", "key-2"}}), kEnv);
    EXPECT_EQ(store.get_secret(kService, kAccount), "key-2");
  }
  // An environment value that is blank or holds a control character is passed over, and the key-2
  // stored above counts again.
  for (const char* unusable_env : {"   ", "bad\x01key"}) {
    ScopedEnv env{"BRACKENHOLT_API_KEY", unusable_env};
    EXPECT_EQ(key_status("cloud_sync_api_key_status"), kKeychain) << unusable_env;
  }

  EXPECT_EQ(key_status("delete_cloud_sync_api_key"), kNone);
  EXPECT_EQ(store.get_secret(kService, kAccount), std::nullopt);
  // Deleting a key that is already gone is no error and gives the same answer.
  EXPECT_EQ(key_status("delete_cloud_sync_api_key"), kNone);

  // Secrets written by another program: blanks, or a control character, count as no key.
  for (const char* secret : {"   ", "a\nb"}) {
    store.set_secret(kService, kAccount, secret);
    EXPECT_EQ(key_status("cloud_sync_api_key_status"), kNone) << secret;
  }
}

TEST_F(CloudSyncKeyTest, PushSendsTheStoredKeyThenTheEnvironmentsKey) {
  qm_test::HttpTestServer server;
  // Set after the fixture built its harness, which works because the address is looked up when a
  // pass runs.
  ScopedEnv base{"BRACKENHOLT_API_BASE", server.base()};
  server.answer_with(qm_test::HttpReply{200, "OK", "{}"});
  key_status("set_cloud_sync_api_key", {{"apiKey", "stored-key"}});
  harness.put_workspace(qm_test::workspace_with());
  auto r = harness.sync_now();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["keySource"], "keychain");

  // The first push emptied the outbox. Making the row's updatedAt differ from the document's
  // queues the project again, so the second pass has something to send.
  harness.exec("UPDATE projects SET updatedAt = 'changed'");
  ScopedEnv env{"BRACKENHOLT_API_KEY", "env-key"};
  r = harness.sync_now();
  ASSERT_TRUE(r.ok) << r.error;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer stored-key");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer env-key");
}

}  // namespace
