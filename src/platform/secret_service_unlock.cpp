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
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kNoObject = "/";

const char* const kDismissedText = "The keyring stayed locked: its unlock prompt was dismissed.";
const char* const kEndedText = "The keyring was not unlocked before the program ended.";
// How long the program's end waits for the dismissal of the prompts still shown.
constexpr milliseconds kEndDismissWait{2000};
const char* const kGoneText = "The keyring went away while its unlock prompt was shown.";
const char* const kLockedText = "Credential store: the keyring is locked.";

// The keyring left the bus while its prompt was shown: the calls that waited for that prompt
// look again rather than fail with it.
class KeyringGone : public CredentialStoreError {
 public:
  KeyringGone() : CredentialStoreError(kGoneText) {}
};

struct ServiceReply {
  GVariant* reply = nullptr;  // nullptr when the service answered with an error
  std::string error;
};

// One method call on a bus name, within the limit; past it, throws the time-out.
ServiceReply call_bus(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                      const char* method, GVariant* parameters, const char* reply_type, milliseconds limit) {
  g_variant_ref_sink(parameters);
  auto [reply, error] = bounded_call(
      limit,
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus, name, path, interface, method, parameters,
                               reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                               static_cast<int>((limit + detail::kCancelGrace).count()), cancellable, done, data);
      },
      [bus](GAsyncResult* result, GError** error) { return g_dbus_connection_call_finish(bus, result, error); });
  g_variant_unref(parameters);
  ServiceReply answer{reply, {}};
  if (error) {
    g_dbus_error_strip_remote_error(error);
    answer.error = error->message;
    g_error_free(error);
  }
  return answer;
}

// The answer of one method call on the service, or nullptr when the service answered with an
// error: that is left to libsecret's own call to report. Past the limit, throws the time-out.
GVariant* call_service(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* parameters, const char* reply_type, milliseconds limit) {
  return call_bus(bus, kBusName, path, interface, method, parameters, reply_type, limit).reply;
}

// The session bus for one call; no bus is nullptr, which libsecret's own call then reports.
struct SessionBus {
  GDBusConnection* bus = nullptr;
  SessionBus() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
  }
  ~SessionBus() {
    if (bus) g_object_unref(bus);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
};

// What a wait for a shown prompt shares with the signal's callback; the subscription keeps its
// own reference, since a callback may still be queued when the wait ends.
struct PromptWait {
  bool completed = false;
  bool dismissed = false;
  bool abandoned = false;
  bool gone = false;        // the keyring's name lost its owner, or got another one
  std::string owner;        // the keyring's unique name when the prompt was shown
};

void on_completed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                  gpointer data) {
  auto& wait = **static_cast<std::shared_ptr<PromptWait>*>(data);
  gboolean dismissed = TRUE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get_child(parameters, 0, "b", &dismissed);
  wait.dismissed = dismissed;
  wait.completed = true;
}

void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
  auto& wait = **static_cast<std::shared_ptr<PromptWait>*>(data);
  const gchar* new_owner = "";
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) g_variant_get_child(parameters, 2, "&s", &new_owner);
  if (wait.owner != new_owner) wait.gone = true;
}

void drop_wait(gpointer data) { delete static_cast<std::shared_ptr<PromptWait>*>(data); }

// One unlock at a time, and the waits for shown prompts that the program's end must stop.
struct Gate {
  std::mutex mutex;
  std::condition_variable round_ended;
  bool busy = false;
  unsigned round = 0;
  std::optional<std::string> last_failure;
  // The program is ending: no prompt any more.
  bool ending = false;
  // Contexts of the threads waiting on a shown prompt, with their wait.
  std::map<GMainContext*, std::shared_ptr<PromptWait>> waiting;
  // Prompts raised and not yet answered or dismissed.
  unsigned open_prompts = 0;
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

// Counts a prompt as open for as long as it lives.
struct OpenPrompt {
  OpenPrompt() {
    std::lock_guard lock(gate().mutex);
    ++gate().open_prompts;
  }
  ~OpenPrompt() {
    {
      std::lock_guard lock(gate().mutex);
      --gate().open_prompts;
    }
    gate().round_ended.notify_all();
  }
  OpenPrompt(const OpenPrompt&) = delete;
  OpenPrompt& operator=(const OpenPrompt&) = delete;
};

// Shows the prompt and waits until the user has answered it (or the program ends).
void await_prompt(GDBusConnection* bus, const std::string& prompt, milliseconds limit) {
  const OpenPrompt open;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto wait = std::make_shared<PromptWait>();
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_completed,
      new std::shared_ptr<PromptWait>(wait), &drop_wait);
  // Watched before the owner is asked for, so no change between the two is missed.
  const guint owner_watch = g_dbus_connection_signal_subscribe(
      bus, kBusDaemon, kBusDaemon, "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed, new std::shared_ptr<PromptWait>(wait), &drop_wait);
  const auto leave = [&] {
    {
      std::lock_guard lock(gate().mutex);
      gate().waiting.erase(context);
    }
    g_dbus_connection_signal_unsubscribe(bus, owner_watch);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };
  bool ending = false;
  {
    std::lock_guard lock(gate().mutex);
    gate().waiting.emplace(context, wait);
    ending = gate().ending;
  }
  if (ending) {  // the program's end came before the prompt was shown
    leave();
    dismiss(bus, prompt, limit);
    throw CredentialStoreError(kEndedText);
  }
  GVariant* shown = nullptr;
  try {
    const ServiceReply owner = call_bus(bus, kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "GetNameOwner",
                                        g_variant_new("(s)", kBusName), "(s)", limit);
    if (!owner.reply) throw KeyringGone();
    const gchar* name = nullptr;
    g_variant_get(owner.reply, "(&s)", &name);
    wait->owner = name;
    g_variant_unref(owner.reply);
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
      if (wait->completed || wait->abandoned || wait->gone) break;
    }
    g_main_context_iteration(context, TRUE);
  }
  bool abandoned = false;
  bool gone = false;
  {
    std::lock_guard lock(gate().mutex);
    abandoned = wait->abandoned && !wait->completed;
    gone = wait->gone && !wait->completed;
  }
  leave();
  // Nobody is left to dismiss it to.
  if (gone) throw KeyringGone();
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
// prompt did rather than raise a second one; after a prompt whose keyring went away it may raise
// one of its own. Once the program is ending every call that would prompt, or waits to, fails.
template <typename Locked>
void unlock_when_locked(milliseconds limit, Prompting prompting, Locked&& locked) {
  const SessionBus session;
  GDBusConnection* bus = session.bus;
  if (!bus) return;

  for (;;) {
    const std::vector<std::string> objects = locked(bus);
    if (objects.empty()) return;
    if (prompting == Prompting::Refused) throw CredentialStoreLocked(kLockedText);
    std::unique_lock lock(gate().mutex);
    if (gate().ending) throw CredentialStoreError(kEndedText);
    if (gate().busy) {
      const unsigned round = gate().round;
      gate().round_ended.wait(lock, [&] { return gate().round != round || gate().ending; });
      if (gate().ending) throw CredentialStoreError(kEndedText);
      if (gate().last_failure) throw CredentialStoreError(*gate().last_failure);
      continue;
    }
    gate().busy = true;
    lock.unlock();

    std::optional<std::string> failure;
    bool gone = false;
    try {
      unlock_objects(bus, objects, limit);
    } catch (const KeyringGone& e) {
      failure = e.what();
      gone = true;
    } catch (const CredentialStoreError& e) {
      failure = e.what();
    }
    lock.lock();
    gate().busy = false;
    ++gate().round;
    gate().last_failure = gone ? std::nullopt : failure;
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

enum class Items { Unlocked = 0, Locked = 1 };

// The items whose attributes match, of the two lists that SearchItems answers.
std::vector<std::string> items_matching(GDBusConnection* bus, const std::map<std::string, std::string>& attributes,
                                        Items which, milliseconds limit) {
  GVariantBuilder match;
  g_variant_builder_init(&match, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : attributes) g_variant_builder_add(&match, "{ss}", name.c_str(), value.c_str());
  GVariant* reply = call_service(bus, kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &match),
                                 "(aoao)", limit);
  if (!reply) return {};
  GVariant* found = g_variant_get_child_value(reply, static_cast<gsize>(which));
  auto paths = object_paths(found);
  g_variant_unref(found);
  g_variant_unref(reply);
  return paths;
}

}  // namespace

void unlock_items_matching(const std::map<std::string, std::string>& attributes, milliseconds limit,
                           Prompting prompting) {
  unlock_when_locked(limit, prompting,
                     [&](GDBusConnection* bus) { return items_matching(bus, attributes, Items::Locked, limit); });
}

bool delete_items_matching(const std::map<std::string, std::string>& attributes, milliseconds limit) {
  const SessionBus session;
  GDBusConnection* bus = session.bus;
  if (!bus) throw CredentialStoreError("Credential store: could not delete the secret: no session bus");
  bool removed = false;
  for (const std::string& item : items_matching(bus, attributes, Items::Unlocked, limit)) {
    ServiceReply reply =
        call_bus(bus, kBusName, item.c_str(), kItemInterface, "Delete", g_variant_new("()"), "(o)", limit);
    if (!reply.reply) throw CredentialStoreError("Credential store: could not delete the secret: " + reply.error);
    g_variant_unref(reply.reply);
    removed = true;
  }
  return removed;
}

void unlock_default_collection(milliseconds limit) {
  unlock_when_locked(limit, Prompting::Allowed, [&](GDBusConnection* bus) {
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
  std::unique_lock lock(gate().mutex);
  gate().ending = true;
  for (auto& [context, wait] : gate().waiting) {
    wait->abandoned = true;
    g_main_context_wakeup(context);
  }
  gate().round_ended.notify_all();
  // The open prompts are dismissed before the program goes, unless their keyring does not answer.
  gate().round_ended.wait_for(lock, kEndDismissWait, [] { return gate().open_prompts == 0; });
}

}  // namespace qm::platform
