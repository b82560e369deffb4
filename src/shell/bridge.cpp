// The page bridge of the app's windows: the scripts it puts into their top frames, the requests
// that come back with the checks on their sender, and the events delivered to the pages.
#include <optional>
#include <stdexcept>

#include "app/permissions.hpp"
#include "core/command_error.hpp"
#include "core/json_limits.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  window->shell->handle_request(*window, message, reply);
  return TRUE;
}

// Answers why the request is refused, or nothing when name and payload were read.
std::optional<std::string> read_request(JSCValue* message, std::string& name, CommandPayload& payload) {
  const std::string malformed = "malformed request";
  if (!jsc_value_is_object(message)) return malformed;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  const bool has_name = jsc_value_is_string(cmd);
  if (has_name) {
    char* text = jsc_value_to_string(cmd);
    name = text;
    g_free(text);
  }
  g_object_unref(cmd);
  if (!has_name) return malformed;

  JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
  const bool is_bytes = jsc_value_to_boolean(bytes);
  g_object_unref(bytes);
  if (is_bytes) {
    payload = CommandPayload::bytes();
    return std::nullopt;
  }
  JSCValue* args = jsc_value_object_get_property(message, "args");
  payload = {json::object(), false};
  std::optional<std::string> refusal;
  if (!jsc_value_is_undefined(args)) {
    if (char* text = jsc_value_to_json(args, 0)) {
      if (nests_deeper_than(text)) {
        refusal = "request refused: " + too_deep_text();
      } else {
        json value = parse_request_json(text);
        if (!value.is_discarded()) payload.value = std::move(value);
      }
      g_free(text);
    }
  }
  g_object_unref(args);
  return refusal;
}

struct Delivery {
  GtkShell::Impl* shell;
  std::size_t bytes;
  int remaining;
};

}  // namespace

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void answer(JSCContext* context, WebKitScriptMessageReply* reply, const CommandResult& result) {
  if (result.ok) {
    // The relay splices this JSON text into its answer to the page.
    const std::string text = dump(result.value);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error.c_str());
  }
}

void GtkShell::Impl::attach_bridge(WindowState& w) {
  w.content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kBridgeHandler,
                                                                              kBridgeWorld)) {
    g_object_unref(w.content);
    w.content = nullptr;
    throw std::runtime_error("cannot register the page bridge of window " + w.label);
  }
  g_signal_connect(w.content, "script-message-with-reply-received::quillmoor", G_CALLBACK(on_script_message), &w);

  // Top frame only, and only on the app's own pages.
  static const gchar* const kAllow[] = {"quillmoor://localhost/*", nullptr};
  const std::string page = bridge_page_script(w.label);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAllow, nullptr);
  WebKitUserScript* shim = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(w.content, relay);
  webkit_user_content_manager_add_script(w.content, shim);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(shim);
  if (!options.probe_script.empty() && w.label == kMainLabel) {
    WebKitUserScript* probe =
        webkit_user_script_new(options.probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
    webkit_user_content_manager_add_script(w.content, probe);
    webkit_user_script_unref(probe);
  }
}

void GtkShell::Impl::handle_request(WindowState& sender, JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  std::string name;
  CommandPayload payload;
  if (auto refusal = read_request(message, name, payload)) {
    webkit_script_message_reply_return_error_message(reply, refusal->c_str());
    return;
  }
  // The sender is one of our windows (each has its own content manager); the page it shows
  // decides whether it is ours.
  const char* uri = sender.view ? webkit_web_view_get_uri(sender.view) : nullptr;
  const bool local = uri != nullptr && is_local_page(uri);
  if (auto refusal = admission_refusal(sender.label, local, name)) {
    webkit_script_message_reply_return_error_message(reply, refusal->c_str());
    return;
  }
  if (is_facility_command(name)) {
    CommandResult result;
    try {
      if (name == "plugin:dialog|message") {
        // Answered when the user closes the box.
        show_message(sender, read_message_text(payload.value), context, reply);
        return;
      }
      if (name == kClipboardReadCommand) {
        // Answered when the clipboard's owner has handed its text over.
        read_clipboard_text(context, reply);
        return;
      }
      result = CommandResult::success(run_facility(sender, name, payload.value));
    } catch (const std::exception& e) {
      result = CommandResult::failure(e.what());
    }
    answer(context, reply, result);
    return;
  }

  // What the page types, pastes or drops into a pane is the user's input as much as a key is:
  // its echo is drawn at once (see DrawPacing).
  if (name == "write_to_process") note_main_input(sender);
  const bool is_save = name == "update_settings";
  if (is_save) ++saves_in_flight;
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  dispatcher->call(name, std::move(payload), [this, context, reply, is_save](CommandResult result) {
    auto finish = [this, context, reply, is_save, result = std::move(result)] {
      if (is_save) --saves_in_flight;
      answer(context, reply, result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) {
      finish();
    } else {
      run_on_main(std::move(finish));
    }
  });
}

void GtkShell::Impl::queue_event(const std::string& event, const json& payload) {
  if (!is_valid_name(event)) return;
  PendingEvent e{event, dump(payload), 0};
  e.bytes = e.name.size() + e.payload.size();
  if (on_main_thread() || !loop_running) {
    gate.acquire_without_waiting(e.bytes);
  } else {
    gate.acquire(e.bytes);
  }
  std::lock_guard lock(events_mutex);
  events.push_back(std::move(e));
  if (flush_scheduled) return;
  flush_scheduled = true;
  auto flush = [](gpointer p) -> gboolean {
    static_cast<Impl*>(p)->flush_events();
    return G_SOURCE_REMOVE;
  };
  // Each script costs the page a fixed share whatever it carries: events that come within a
  // frame of the last delivery wait for the next one and go together.
  const gint64 wait_us = last_flush_us + kEventFlushGapUs - g_get_monotonic_time();
  if (wait_us <= 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, flush, this, nullptr);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000), flush, this, nullptr);
  }
}

void GtkShell::Impl::flush_events() {
  std::vector<PendingEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(events);
    flush_scheduled = false;
    last_flush_us = g_get_monotonic_time();
  }
  std::size_t bytes = 0;
  for (const auto& e : batch) bytes += e.bytes;

  std::vector<std::pair<WebKitWebView*, std::string>> scripts;
  for (auto& w : windows) {
    if (!w->view || w->listeners.empty()) continue;
    std::string text = "[";
    bool any = false;
    for (const auto& e : batch) {
      bool wanted = false;
      for (const auto& [id, name] : w->listeners) {
        if (name == e.name) {
          wanted = true;
          break;
        }
      }
      if (!wanted) continue;
      if (any) text += ',';
      text += '[';
      text += json(e.name).dump();
      text += ',';
      text += e.payload;
      text += ']';
      any = true;
    }
    if (!any) continue;
    text += ']';
    // JSON text is a script literal: the page's events arrive without a second encoding.
    scripts.emplace_back(w->view, "__quillmoorEvents(" + text + ")");
  }
  if (scripts.empty()) {
    gate.release(bytes);
    return;
  }
  // The bytes are released when every page has taken its share.
  auto* delivery = new Delivery{this, bytes, static_cast<int>(scripts.size())};
  for (auto& [view, script] : scripts) {
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            g_object_unref(v);
          }
          if (error) g_error_free(error);
          auto* d = static_cast<Delivery*>(data);
          if (--d->remaining == 0) {
            d->shell->gate.release(d->bytes);
            delete d;
          }
        },
        delivery);
  }
}

}  // namespace qm::shell
