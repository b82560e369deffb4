#include <gio/gio.h>
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace qm::platform {
namespace {

// After the limit the call is cancelled; a keyring that does not even take the cancellation
// (a Dismiss of its prompt that never returns) is given this much more, then left behind.
constexpr std::chrono::milliseconds kCancelGrace{500};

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

// What one call shares with libsecret's callback and the timers on the call's own context.
struct CallState {
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  bool timed_out = false;
  bool given_up = false;
};

void on_result(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<CallState*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_limit(gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->timed_out = true;
  g_cancellable_cancel(state->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
  static_cast<CallState*>(data)->given_up = true;
  return G_SOURCE_REMOVE;
}

GSource* attach_timer(GMainContext* context, std::chrono::milliseconds after, GSourceFunc fn, CallState* state) {
  GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(source, fn, state, nullptr);
  g_source_attach(source, context);
  return source;
}

void drop_timer(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// Runs one asynchronous libsecret call on a main context of this thread's own and waits for it
// at most `limit` (plus the grace). `start(cancellable, callback, data)` begins the call;
// `finish(result, &error)` reads its value.
template <typename Start, typename Finish>
auto bounded_call(std::chrono::milliseconds limit, Start&& start, Finish&& finish) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto* state = new CallState;
  start(state->cancellable, &on_result, state);
  GSource* limit_timer = attach_timer(context, limit, &on_limit, state);
  GSource* grace_timer = attach_timer(context, limit + kCancelGrace, &on_grace_over, state);
  while (!state->result && !state->given_up) g_main_context_iteration(context, TRUE);
  drop_timer(limit_timer);
  drop_timer(grace_timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // The call still holds the state it was given; nothing runs its context any more, so the
  // state is left to it rather than freed under it.
  if (!state->result) throw CredentialStoreError(keyring_timeout_text(limit));

  GAsyncResult* result = state->result;
  const bool timed_out = state->timed_out;
  g_object_unref(state->cancellable);
  delete state;
  GError* error = nullptr;
  auto value = finish(result, &error);
  g_object_unref(result);
  if (error && timed_out && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    throw CredentialStoreError(keyring_timeout_text(limit));
  }
  return std::make_pair(std::move(value), error);
}

}  // namespace

std::string keyring_timeout_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "The keyring did not answer within " + amount + ".";
}

void SecretServiceStore::set_secret(const std::string& service, const std::string& account,
                                    const std::string& secret) {
  const std::string label = service + " " + account;
  auto [ok, error] = bounded_call(
      limit_,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable, done,
                              data, "service", service.c_str(), "account", account.c_str(), nullptr);
      },
      [](GAsyncResult* result, GError** error) { return secret_password_store_finish(result, error); });
  if (!ok || error) fail(error, "could not store the secret");
}

std::optional<std::string> SecretServiceStore::get_secret(const std::string& service, const std::string& account) {
  auto [value, error] = bounded_call(
      limit_,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(schema(), cancellable, done, data, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
      },
      [](GAsyncResult* result, GError** error) -> std::optional<std::string> {
        gchar* secret = secret_password_lookup_finish(result, error);
        if (!secret) return std::nullopt;
        std::string copy(secret);
        secret_password_free(secret);  // wipes the copy libsecret made
        return copy;
      });
  if (error) fail(error, "could not read the secret");
  return std::move(value);
}

bool SecretServiceStore::delete_secret(const std::string& service, const std::string& account) {
  auto [removed, error] = bounded_call(
      limit_,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_clear(schema(), cancellable, done, data, "service", service.c_str(), "account",
                              account.c_str(), nullptr);
      },
      [](GAsyncResult* result, GError** error) { return secret_password_clear_finish(result, error); });
  if (error) fail(error, "could not delete the secret");
  return removed;
}

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace qm::platform
