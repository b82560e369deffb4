/*
 * Keeps secrets in the Secret Service, storing and looking them up with libsecret's asynchronous
 * calls, which bounded_call runs under the store's limit. Each public operation of the store
 * unlocks first and makes its request second: storing unlocks the default collection, where the
 * new item goes, while reading and deleting unlock the items that match the two attributes. Errors
 * of the store and lookup calls leave through fail as exceptions.
 */
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

#include "platform/bounded_gio_call.hpp"
#include "platform/secret_service_unlock.hpp"

namespace qm::platform {
namespace {

using detail::bounded_call;

// Matched by attributes only, so entries made by other Secret Service clients count too.
const SecretSchema* schema() {
  // Static, because callers get a pointer to it; the entry with a null name ends the attribute
  // list.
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

// Takes ownership of `error`, which may be null. The message is copied into the text before the
// free, because it belongs to the error.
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

std::string keyring_timeout_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds are shown as seconds, the rest in milliseconds: 5000 gives "5 s", 1500 gives
  // "1500 ms".
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "The keyring did not answer within " + amount + ".";
}

void SecretServiceStore::set_secret(const std::string& service, const std::string& account,
                                    const std::string& secret) {
  unlock_default_collection(limit_);
  const std::string label = service + " " + account;
  auto [ok, error] = bounded_call(
      limit_,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        // libsecret reads name and value pairs up to the closing nullptr; the names must be those
        // of the schema.
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable, done,
                              data, "service", service.c_str(), "account", account.c_str(), nullptr);
      },
      [](GAsyncResult* result, GError** error) { return secret_password_store_finish(result, error); });
  if (!ok || error) fail(error, "could not store the secret");
}

std::optional<std::string> SecretServiceStore::get_secret(const std::string& service, const std::string& account) {
  unlock_items_matching({{"service", service}, {"account", account}}, limit_);
  return lookup(service, account);
}

std::optional<std::string> SecretServiceStore::get_secret_unprompted(const std::string& service,
                                                                     const std::string& account) {
  // Refusing the prompt is the one difference from get_secret; lookup is reached only when the
  // unlock step returns without throwing.
  unlock_items_matching({{"service", service}, {"account", account}}, limit_, Prompting::Refused);
  return lookup(service, account);
}

std::optional<std::string> SecretServiceStore::lookup(const std::string& service, const std::string& account) {
  auto [value, error] = bounded_call(
      limit_,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(schema(), cancellable, done, data, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
      },
      [](GAsyncResult* result, GError** error) -> std::optional<std::string> {
        // Null stands for both a missing entry and a failure; only a failure sets `error`, so that
        // is checked before the empty value is returned.
        gchar* secret = secret_password_lookup_finish(result, error);
        if (!secret) return std::nullopt;
        std::string copy(secret);
        secret_password_free(secret);  // wipes the copy libsecret made
        return copy;
      });
  if (error) fail(error, "could not read the secret");
  // A structured binding is not moved implicitly on return; without std::move the secret would be
  // copied once more.
  return std::move(value);
}

bool SecretServiceStore::delete_secret(const std::string& service, const std::string& account) {
  const std::map<std::string, std::string> attributes{{"service", service}, {"account", account}};
  unlock_items_matching(attributes, limit_);
  return delete_items_matching(attributes, limit_);
}

CredentialStore& system_credential_store() {
  // Built on first use with the default limit, and once only even when threads race to it.
  static SecretServiceStore store;
  return store;
}

}  // namespace qm::platform
