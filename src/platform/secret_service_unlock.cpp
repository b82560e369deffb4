#include "platform/secret_service_unlock.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/bounded_gio_call.hpp"
#include "platform/credential_store.hpp"

namespace qm::platform {
namespace {

using detail::bounded_call;
using std::chrono::milliseconds;

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoObject = "/";

const char* const kDismissedText = "The keyring stayed locked: its unlock prompt was dismissed.";
const char* const kEndedText = "The keyring was not unlocked before the program ended.";

// The answer of one method call on the service, or nullptr when the service answered with an
// error: that is left to libsecret's own call to report. Past the limit, throws the time-out.
GVariant* call_service(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* parameters, const char* reply_type, milliseconds limit) {
  g_variant_ref_sink(parameters);
  auto [reply, error] = bounded_call(
      limit,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus, kBusName, path, interface, method, parameters,
                               reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                               static_cast<int>((limit + detail::kCancelGrace).count()), cancellable, done, data);
      },
      [bus](GAsyncResult* result, GError** error) { return g_dbus_connection_call_finish(bus, result, error); });
  g_variant_unref(parameters);
  if (error) g_error_free(error);
  return reply;
}

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;  // nullptr: libsecret's own call reports it
}

// What a wait for a shown prompt shares with the signal's callback; the subscription keeps its
// own reference, since a callback may still be queued when the wait ends.
struct PromptWait {
  bool completed = false;
  bool dismissed = false;
  bool abandoned = false;
};

void on_completed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                  gpointer data) {
  auto& wait = **static_cast<std::shared_ptr<PromptWait>*>(data);
  gboolean dismissed = TRUE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get_child(parameters, 0, "b", &dismissed);
  wait.dismissed = dismissed;
  wait.completed = true;
}

void drop_wait(gpointer data) { delete static_cast<std::shared_ptr<PromptWait>*>(data); }

// One unlock at a time, and the waits for shown prompts that the program's end must stop.
struct Gate {
  std::mutex mutex;
  std::condition_variable round_ended;
  bool busy = false;
  unsigned round = 0;
  std::optional<std::string> last_failure;
  // Contexts of the threads waiting on a shown prompt, with their wait.
  std::map<GMainContext*, std::shared_ptr<PromptWait>> waiting;
};

Gate& gate() {
  static Gate g;
  return g;
}

void dismiss(GDBusConnection* bus, const std::string& prompt, milliseconds limit) {
  try {
    if (GVariant* reply = call_service(bus, prompt.c_str(), kPromptInterface, "Dismiss", g_variant_new("()"),
                                       nullptr, limit)) {
      g_variant_unref(reply);
    }
  } catch (const CredentialStoreError&) {
    // A prompt that cannot be dismissed is the keyring's to end.
  }
}

// Shows the prompt and waits until the user has answered it (or the program ends).
void await_prompt(GDBusConnection* bus, const std::string& prompt, milliseconds limit) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto wait = std::make_shared<PromptWait>();
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_completed,
      new std::shared_ptr<PromptWait>(wait), &drop_wait);
  const auto leave = [&] {
    {
      std::lock_guard lock(gate().mutex);
      gate().waiting.erase(context);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };
  {
    std::lock_guard lock(gate().mutex);
    gate().waiting.emplace(context, wait);
  }
  GVariant* shown = nullptr;
  try {
    shown = call_service(bus, prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr, limit);
  } catch (const CredentialStoreError&) {
    leave();
    dismiss(bus, prompt, limit);
    throw;
  }
  if (!shown) {
    leave();
    throw CredentialStoreError("Credential store: the keyring's unlock prompt could not be shown.");
  }
  g_variant_unref(shown);
  for (;;) {
    {
      std::lock_guard lock(gate().mutex);
      if (wait->completed || wait->abandoned) break;
    }
    g_main_context_iteration(context, TRUE);
  }
  bool abandoned = false;
  {
    std::lock_guard lock(gate().mutex);
    abandoned = wait->abandoned && !wait->completed;
  }
  leave();
  if (abandoned) {
    dismiss(bus, prompt, limit);
    throw CredentialStoreError(kEndedText);
  }
  if (wait->dismissed) throw CredentialStoreError(kDismissedText);
}

// Asks the service to unlock the objects; waits for the user when it raises a prompt.
void unlock_objects(GDBusConnection* bus, const std::vector<std::string>& objects, milliseconds limit) {
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  for (const auto& path : objects) g_variant_builder_add(&paths, "o", path.c_str());
  GVariant* reply = call_service(bus, kServicePath, kServiceInterface, "Unlock", g_variant_new("(ao)", &paths),
                                 "(aoo)", limit);
  if (!reply) return;
  const gchar* prompt = nullptr;
  g_variant_get_child(reply, 1, "&o", &prompt);
  const std::string prompt_path = prompt ? prompt : kNoObject;
  g_variant_unref(reply);
  if (prompt_path != kNoObject) await_prompt(bus, prompt_path, limit);
}

// Runs `locked()` (the objects the call needs that are locked now) and unlocks them, taking
// its turn at the gate. A call that waited for another's prompt looks again, and fails as that
// prompt did rather than raise a second one.
template <typename Locked>
void unlock_when_locked(milliseconds limit, Locked&& locked) {
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  struct Unref {
    GDBusConnection* bus;
    ~Unref() { g_object_unref(bus); }
  } unref{bus};

  for (;;) {
    const std::vector<std::string> objects = locked(bus);
    if (objects.empty()) return;
    std::unique_lock lock(gate().mutex);
    if (gate().busy) {
      const unsigned round = gate().round;
      gate().round_ended.wait(lock, [&] { return gate().round != round; });
      if (gate().last_failure) throw CredentialStoreError(*gate().last_failure);
      continue;
    }
    gate().busy = true;
    lock.unlock();

    std::optional<std::string> failure;
    try {
      unlock_objects(bus, objects, limit);
    } catch (const CredentialStoreError& e) {
      failure = e.what();
    }
    lock.lock();
    gate().busy = false;
    ++gate().round;
    gate().last_failure = failure;
    lock.unlock();
    gate().round_ended.notify_all();
    if (failure) throw CredentialStoreError(*failure);
    return;
  }
}

std::vector<std::string> object_paths(GVariant* array) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

}  // namespace

void unlock_items_matching(const std::map<std::string, std::string>& attributes, milliseconds limit) {
  unlock_when_locked(limit, [&](GDBusConnection* bus) {
    GVariantBuilder match;
    g_variant_builder_init(&match, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) g_variant_builder_add(&match, "{ss}", name.c_str(), value.c_str());
    GVariant* reply = call_service(bus, kServicePath, kServiceInterface, "SearchItems",
                                   g_variant_new("(a{ss})", &match), "(aoao)", limit);
    if (!reply) return std::vector<std::string>{};
    GVariant* locked = g_variant_get_child_value(reply, 1);
    auto paths = object_paths(locked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return paths;
  });
}

void unlock_default_collection(milliseconds limit) {
  unlock_when_locked(limit, [&](GDBusConnection* bus) {
    GVariant* alias = call_service(bus, kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                                   "(o)", limit);
    if (!alias) return std::vector<std::string>{};
    const gchar* path = nullptr;
    g_variant_get_child(alias, 0, "&o", &path);
    const std::string collection = path ? path : kNoObject;
    g_variant_unref(alias);
    // No default collection yet: libsecret makes one, with a prompt of its own.
    if (collection == kNoObject) return std::vector<std::string>{};

    GVariant* state = call_service(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)", limit);
    if (!state) return std::vector<std::string>{};
    GVariant* boxed = nullptr;
    g_variant_get(state, "(v)", &boxed);
    const bool locked = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(state);
    return locked ? std::vector<std::string>{collection} : std::vector<std::string>{};
  });
}

void end_unlock_waits() {
  std::lock_guard lock(gate().mutex);
  for (auto& [context, wait] : gate().waiting) {
    wait->abandoned = true;
    g_main_context_wakeup(context);
  }
}

}  // namespace qm::platform
