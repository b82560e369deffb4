#pragma once
// One asynchronous GIO call (libsecret, GDBus) made and waited for on a main context of the
// calling thread's own, for at most a time limit: a keyring daemon that hangs must not hold the
// caller for D-Bus's own 25 s or for ever.
#include <gio/gio.h>

#include <chrono>
#include <utility>

#include "platform/credential_store.hpp"

namespace qm::platform::detail {

// After the limit the call is cancelled; a keyring that does not even take the cancellation
// (a Dismiss of its prompt that never returns) is given this much more, then left behind.
inline constexpr std::chrono::milliseconds kCancelGrace{500};

// What one call shares with its callback and the timers on the call's own context.
struct CallState {
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  bool timed_out = false;
  bool given_up = false;
};

inline void on_result(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<CallState*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

inline gboolean on_limit(gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->timed_out = true;
  g_cancellable_cancel(state->cancellable);
  return G_SOURCE_REMOVE;
}

inline gboolean on_grace_over(gpointer data) {
  static_cast<CallState*>(data)->given_up = true;
  return G_SOURCE_REMOVE;
}

inline GSource* attach_timer(GMainContext* context, std::chrono::milliseconds after, GSourceFunc fn,
                             CallState* state) {
  GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(source, fn, state, nullptr);
  g_source_attach(source, context);
  return source;
}

inline void drop_timer(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// Runs one call and waits for it at most `limit` (plus the grace); past it, throws
// CredentialStoreError with keyring_timeout_text. `start(cancellable, callback, data)` begins the
// call; `finish(result, &error)` reads its value. Answers the value and the call's own error.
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

}  // namespace qm::platform::detail
