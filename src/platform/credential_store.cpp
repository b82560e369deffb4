#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace qm::platform {
namespace {

// Matched by attributes only, so entries made by other Secret Service clients count too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "dev.quillmoor.app.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

[[noreturn]] void fail(GError* error, const char* what) {
  std::string text = std::string("Credential store: ") + what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  throw CredentialStoreError(text);
}

}  // namespace

void SecretServiceStore::set_secret(const std::string& service, const std::string& account,
                                    const std::string& secret) {
  GError* error = nullptr;
  const std::string label = service + " " + account;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &error, "service", service.c_str(), "account",
                                           account.c_str(), nullptr);
  if (!ok || error) fail(error, "could not store the secret");
}

std::optional<std::string> SecretServiceStore::get_secret(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                              account.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    fail(error, "could not read the secret");
  }
  if (!secret) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return value;
}

bool SecretServiceStore::delete_secret(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  if (error) fail(error, "could not delete the secret");
  return removed;
}

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace qm::platform
