#pragma once
// The cloud API key: the environment variable BRACKENHOLT_API_KEY first, the credential store
// second. The key lives only there; it is never written to the database or a settings value.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/credential_store.hpp"

namespace qm::cloud_sync {

inline constexpr const char* kApiKeyVariable = "BRACKENHOLT_API_KEY";
inline constexpr const char* kApiKeyAccount = "brackenholt-api-key";

enum class KeySource { Env, Keychain, None };

struct ApiKey {
  std::string text;
  KeySource source;
};

// The key text trimmed of white space, or nullopt when it is empty, not UTF-8 or holds a control
// character (it would end up in a request header).
std::optional<std::string> usable_key(std::string_view raw);

// Takes BRACKENHOLT_API_KEY out of the program's environment for good, so that no web process or
// other program started later inherits it; from then on the environment's key is the one taken.
// Called once at start, before any thread, web view or child starts.
void take_environment_api_key();

// The environment's key: the one taken at start, or the variable as it is now when none was taken.
std::optional<std::string> environment_api_key();
// The stored key; a failure of the store (locked, or not answering in time) is thrown as
// CredentialStoreError, so a status can tell it from no key.
std::optional<std::string> stored_api_key(platform::CredentialStore& store);
// Every failure of the store counts as no key.
std::optional<std::string> read_stored_api_key(platform::CredentialStore& store);
// The key a push sends: the environment's, else the stored one.
std::optional<ApiKey> resolve_api_key(platform::CredentialStore& store);
// The same for work the user did not ask for: the store is read without an unlock prompt, and a
// locked key is thrown as CredentialStoreLocked (any other failure counts as no key).
std::optional<ApiKey> resolve_api_key_unprompted(platform::CredentialStore& store);

// {"configured", "source"} in that order; throws the store's failure when the environment has no
// key and the store cannot be read.
json api_key_status(platform::CredentialStore& store);

// Throws CommandError with "API key is required" or "API key must not contain control
// characters", or the store's error.
void store_api_key(platform::CredentialStore& store, std::string_view typed);
// A missing entry counts as deleted.
void delete_stored_api_key(platform::CredentialStore& store);

const char* source_name(KeySource source);

}  // namespace qm::cloud_sync
