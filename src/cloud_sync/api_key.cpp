/*
 * Finds, checks and stores the cloud key, looking in the environment before the credential store.
 * take_environment_api_key moves the variable into one process-wide record that
 * environment_api_key reads from then on; the record has no lock, so the move must come before
 * other threads start. Keys from both sources pass through usable_key, so an unfit one counts as
 * absent and the lookup goes on to the next source.
 */
#include "cloud_sync/api_key.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/utf8.hpp"

namespace qm::cloud_sync {
namespace {

constexpr const char* kKeyRequired = "API key is required";
constexpr const char* kNoControlCharacters = "API key must not contain control characters";

// C0, DEL and C1 controls.
bool has_control_character(std::string_view text) {
  // Works on code points, not bytes: "É" is C3 89 in UTF-8, and its second byte would pass for a
  // C1 control.
  for (char32_t c : decode_utf8(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> usable_key(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  // Trimming comes first, so "abc\n" is usable as "abc", while "a\nb" is refused.
  const std::string_view trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty() || has_control_character(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

namespace {

// Set once, before any thread starts, and only read afterwards.
struct TakenKey {
  bool taken = false;
  std::optional<std::string> value;
};

TakenKey& taken_key() {
  static TakenKey key;
  return key;
}

}  // namespace

void take_environment_api_key() {
  TakenKey& key = taken_key();
  // Set even when the variable is missing, so a variable set later is not picked up.
  key.taken = true;
  char* value = std::getenv(kApiKeyVariable);
  if (!value) return;
  // The copy must be made before the blanking below wipes the same memory.
  key.value = value;
  // The text stays in the start-up environment block that /proc shows: blank it there too.
  std::fill(value, value + std::strlen(value), '\0');
  ::unsetenv(kApiKeyVariable);
}

std::optional<std::string> environment_api_key() {
  const TakenKey& key = taken_key();
  if (key.taken) return key.value ? usable_key(*key.value) : std::nullopt;
  const char* value = std::getenv(kApiKeyVariable);
  if (!value) return std::nullopt;
  return usable_key(value);
}

std::optional<std::string> stored_api_key(platform::CredentialStore& store) {
  auto secret = store.get_secret(kAppIdentifier, kApiKeyAccount);
  if (!secret) return std::nullopt;
  return usable_key(*secret);
}

std::optional<std::string> read_stored_api_key(platform::CredentialStore& store) {
  try {
    return stored_api_key(store);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ApiKey> resolve_api_key(platform::CredentialStore& store) {
  if (auto key = environment_api_key()) return ApiKey{std::move(*key), KeySource::Env};
  if (auto key = read_stored_api_key(store)) return ApiKey{std::move(*key), KeySource::Keychain};
  return std::nullopt;
}

std::optional<ApiKey> resolve_api_key_unprompted(platform::CredentialStore& store) {
  if (auto key = environment_api_key()) return ApiKey{std::move(*key), KeySource::Env};
  try {
    auto secret = store.get_secret_unprompted(kAppIdentifier, kApiKeyAccount);
    if (auto key = secret ? usable_key(*secret) : std::nullopt) return ApiKey{std::move(*key), KeySource::Keychain};
  } catch (const platform::CredentialStoreLocked&) {
    // Passed on ahead of the general handler, which would turn a locked store into "no key".
    throw;
  } catch (const std::exception&) {
    // as read_stored_api_key: no key
  }
  return std::nullopt;
}

const char* source_name(KeySource source) {
  switch (source) {
    case KeySource::Env: return "env";
    case KeySource::Keychain: return "keychain";
    case KeySource::None: break;
  }
  return "none";
}

json api_key_status(platform::CredentialStore& store) {
  KeySource source = KeySource::None;
  // With a usable environment key the store is not touched. Otherwise stored_api_key, unlike
  // read_stored_api_key, lets a store failure reach the caller.
  if (environment_api_key()) {
    source = KeySource::Env;
  } else if (stored_api_key(store)) {
    source = KeySource::Keychain;
  }
  json status = json::object();
  status["configured"] = source != KeySource::None;
  status["source"] = source_name(source);
  return status;
}

void store_api_key(platform::CredentialStore& store, std::string_view typed) {
  const std::string_view trimmed = is_valid_utf8(typed) ? trim_unicode_whitespace(typed) : typed;
  // Checked step by step instead of through usable_key, whose single nullopt could not tell the
  // two messages apart.
  if (trimmed.empty()) throw CommandError(kKeyRequired);
  if (has_control_character(trimmed)) throw CommandError(kNoControlCharacters);
  store.set_secret(kAppIdentifier, kApiKeyAccount, std::string(trimmed));
}

void delete_stored_api_key(platform::CredentialStore& store) { store.delete_secret(kAppIdentifier, kApiKeyAccount); }

}  // namespace qm::cloud_sync
