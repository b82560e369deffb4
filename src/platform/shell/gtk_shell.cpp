/*
 * Shows the app's pages in GTK windows through WebKitGTK and carries traffic between those pages
 * and the rest of the program. The loop has to be started first: run() makes the web context and
 * then calls on_ready from inside the loop, and windows can be created only once that context
 * exists. A page request comes in as a script message, is checked for admission, and is answered
 * by the facility code here or by the dispatcher, whose answer is brought back to the main thread.
 * Events travel the other way: producers queue them under a mutex, and a main-loop source hands
 * them in batches to the views whose pages listen. Windows, child views and the closing flags have
 * no lock because they belong to the main thread.
 */
#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/permissions.hpp"
#include "core/command_error.hpp"
#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/delivery_gate.hpp"
#include "platform/shell/facility_args.hpp"

namespace qm::platform {
namespace {

constexpr const char* kScheme = "quillmoor";
// The allow list in add_scripts spells this origin out again as a pattern, and the scheme
// registered in make_context is its first part, so a change here has to be made in those places
// too.
constexpr const char* kOrigin = "quillmoor://localhost";
constexpr const char* kMainLabel = "main";
// Event bytes queued for the pages but not yet taken by them; producers wait beyond this.
constexpr std::size_t kEventBytesInFlight = 4 * 1024 * 1024;
// Closing the main window waits this long at most for a workspace save still running.
constexpr gint64 kCloseWaitMicros = 2 * G_USEC_PER_SEC;

// The ChildView record of a child web view's widget, read when the overlay places it.
constexpr const char* kChildViewKey = "quillmoor-child-view";

// Compact JSON. Invalid UTF-8 is replaced instead of throwing, so one broken string in a result or
// event does not lose the whole message.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// "scheme://host[:port]" of an address, or the app origin when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return kOrigin;
  const std::string_view s(uri);
  const auto sep = s.find("://");
  if (sep == std::string_view::npos) return kOrigin;
  const auto end = s.find_first_of("/?#", sep + 3);
  return std::string(s.substr(0, end));
}

std::filesystem::path cache_home() {
  // An empty or relative XDG_CACHE_HOME counts as unset, as the base directory rules ask. The
  // fallbacks are .cache under HOME, then the temporary directory, so a caller gets some usable
  // path even in a bare environment.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache";
  return std::filesystem::temp_directory_path();
}

void run_on_main(std::function<void()> job) {
  // The job moves to the heap because it may run after the caller has returned. On a thread that
  // owns the main context it runs before this function returns; from another thread, while the
  // loop runs, it is queued. The destroy callback frees it in both cases.
  auto* fn = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

struct PendingEvent {
  std::string name;
  std::string payload;  // JSON text
  // The amount charged to the gate for this event. The flush gives back the sum of these figures,
  // so it must not change once the event is queued.
  std::size_t bytes;
};

// Sends a command's result to the page: success as a string holding JSON text, failure as an error
// message. It borrows both handles, so a caller that answers later must hold its own references,
// and it has to run on the main thread.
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

// New windows and downloads are refused for every page; true when the decision was taken here.
bool refuse_new_window_or_download(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // The page cannot reach a new window through this path: the decision is settled here, and
  // returning true keeps the signal from being handled further.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    // Content the view cannot show would become a download.
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

}  // namespace

// The GTK and WebKit signal handlers keep raw pointers to this record, so it has to stay at one
// address for as long as its widgets live. It is therefore held through a unique_ptr, and closing
// a window hides it without removing the record.
struct WindowState {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* overlay = nullptr;  // the window's child: the view, with the child web views above it
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  // Raised before use, so the first id is 1. It is not reset when a new document clears the
  // listeners, so an id left over from the old page cannot remove a listener of the new one.
  std::uint64_t next_listener = 0;
  // The last plain button press on the view. A window drag started by a page request needs the
  // button, the root coordinates and the time of a real press, and the request does not carry
  // them.
  struct Press {
    bool valid = false;
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
};

// A web view of outside pages inside one of the windows (the browser panel's), laid over the
// window's own view. It gets no bridge and shares nothing with the app's pages.
struct ChildView {
  std::string label;
  WindowState* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window's overlay
  // Changing this does not move anything by itself: on_child_position reads it at the next layout,
  // so a change must be followed by a resize request.
  GdkRectangle rect{0, 0, 1, 1};  // logical pixels in the window's content area
};

struct GtkShell::Impl {
  GtkShellOptions options;
  AppPaths paths;
  // This and the dispatcher are borrowed from the arguments of run(), and are set before the
  // context is made. Code that has checked for a context may therefore follow them.
  const StartupRecord* record = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebContext* browser_context = nullptr;  // the child web views', made on first use
  std::thread::id main_thread;
  bool loop_running = false;

  // Main thread only.
  std::vector<std::unique_ptr<WindowState>> windows;
  std::map<std::string, std::unique_ptr<ChildView>, std::less<>> child_views;  // by label
  // Raised when update_settings is handed to the dispatcher and lowered when its answer goes out.
  // Both happen on the main thread, where request_quit polls it.
  int saves_in_flight = 0;
  // Set by the first request_quit and not cleared again, which makes later quit requests do
  // nothing.
  bool closing = false;
  bool page_flush_requested = false;
  // Monotonic time at which closing began; 0 means it has not begun.
  gint64 close_started = 0;

  // Guards events and flush_scheduled together. They must change under one lock, or an event could
  // be queued with no flush left to take it.
  std::mutex events_mutex;
  std::vector<PendingEvent> events;
  bool flush_scheduled = false;
  // Bounds the bytes between queue_event and the moment the pages have run the delivery script.
  // What is acquired for an event has to be released exactly once.
  DeliveryGate gate{kEventBytesInFlight};

  WindowState* window_by_label(std::string_view label) {
    for (auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // ---- the app scheme ----

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The asset lookup is told which origin is asking. A request without a view, or from a view
    // with no address yet, counts as coming from the app itself.
    const std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
    AssetResponse r = resolve_asset(self->record->assets, webkit_uri_scheme_request_get_uri(request), origin);

    // The bytes are a copy of the body, because WebKit may still be reading the stream after this
    // function has returned and r is gone.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, r.status, r.status == 200 ? "OK" : "Internal Server Error");
    // Setting the header set replaces the content type, so it travels inside the set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (const std::string* type = r.header("Content-Type")) {
      webkit_uri_scheme_response_set_content_type(response, type->c_str());
    }
    // The response takes over the header set, so it is the one object here that is not released
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- page requests ----

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* window = static_cast<WindowState*>(data);
    window->shell->handle_request(*window, message, reply);
    // TRUE tells WebKit that the reply is dealt with here, even when it is sent later. The paths
    // that answer later take their own reference to it first.
    return TRUE;
  }

  // The order of the steps matters: the shape of the message, then admission, and only then any
  // work, so a refused request has no effect. A facility command is answered here, or by its
  // message box; other commands go to the dispatcher and are answered in its callback.
  void handle_request(WindowState& sender, JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    std::string name;
    CommandPayload payload;
    if (!read_request(message, name, payload)) {
      webkit_script_message_reply_return_error_message(reply, "malformed request");
      return;
    }
    // The sender is one of our windows (each has its own content manager); the page it shows
    // decides whether it is ours.
    const char* uri = sender.view ? webkit_web_view_get_uri(sender.view) : nullptr;
    // A view without an address is treated as not local, so the admission check sees it as an
    // outside page.
    const bool local = uri != nullptr && is_local_page(uri);
    if (auto refusal = admission_refusal(sender.label, local, name)) {
      webkit_script_message_reply_return_error_message(reply, refusal->c_str());
      return;
    }
    if (is_facility_command(name)) {
      CommandResult result;
      try {
        // Taken inside the try so that arguments read_message_text rejects are still answered as a
        // failure. The early return skips the common answer below, since the box will send the
        // reply itself.
        if (name == "plugin:dialog|message") {
          // Answered when the user closes the box.
          show_message(sender, read_message_text(payload.value), context, reply);
          return;
        }
        result = CommandResult::success(run_facility(sender, name, payload.value));
      } catch (const std::exception& e) {
        result = CommandResult::failure(e.what());
      }
      answer(context, reply, result);
      return;
    }

    const bool is_save = name == "update_settings";
    // Counted before the call because the dispatcher may answer before call() returns.
    if (is_save) ++saves_in_flight;
    // The context and the reply are only lent for the duration of the signal. These references
    // keep them alive until finish has answered, and finish gives both back.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    dispatcher->call(name, std::move(payload), [this, context, reply, is_save](CommandResult result) {
      auto finish = [this, context, reply, is_save, result = std::move(result)] {
        // The count drops on the main thread together with the answer, and not on the thread that
        // did the work, so it needs no lock.
        if (is_save) --saves_in_flight;
        answer(context, reply, result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      };
      // The callback may come on either kind of thread. WebKit objects may be touched only on the
      // main one, so an answer from elsewhere is queued to the loop.
      if (on_main_thread()) {
        finish();
      } else {
        run_on_main(std::move(finish));
      }
    });
  }

  static bool read_request(JSCValue* message, std::string& name, CommandPayload& payload) {
    // False is kept for a message that is not an object or has no string in "cmd". Missing or
    // unreadable arguments are not an error at this point: the payload then stays an empty object,
    // and the command decides what it lacks.
    if (!jsc_value_is_object(message)) return false;
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    const bool has_name = jsc_value_is_string(cmd);
    if (has_name) {
      char* text = jsc_value_to_string(cmd);
      name = text;
      g_free(text);
    }
    g_object_unref(cmd);
    if (!has_name) return false;

    JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
    // JavaScript truthiness: a message without "bytes" yields undefined, which is false. When it
    // is true, "args" is not looked at.
    const bool is_bytes = jsc_value_to_boolean(bytes);
    g_object_unref(bytes);
    if (is_bytes) {
      payload = CommandPayload::bytes();
      return true;
    }
    JSCValue* args = jsc_value_object_get_property(message, "args");
    payload = {json::object(), false};
    if (!jsc_value_is_undefined(args)) {
      // The conversion gives null for a value that has no JSON form, such as a function, and the
      // default empty object then stands.
      if (char* text = jsc_value_to_json(args, 0)) {
        // Parsing is asked not to throw; a failure shows as a discarded value and is ignored.
        json value = json::parse(text, nullptr, false);
        g_free(text);
        if (!value.is_discarded()) payload.value = std::move(value);
      }
    }
    g_object_unref(args);
    return true;
  }

  // The facility commands that the front-end uses; the other granted ones answer that this shell
  // does not implement them.
  json run_facility(WindowState& sender, const std::string& name, const json& args) {
    // The part after the bar, for the argument readers: "plugin:window|close" gives "close".
    // Without a bar, npos + 1 wraps to 0 and the whole name is kept.
    const std::string command = name.substr(name.find('|') + 1);
    if (name == "plugin:event|listen") {
      const std::uint64_t id = ++sender.next_listener;
      // The right side is evaluated before the map entry is made, so if reading the arguments
      // throws, no empty listener is left behind; the id is merely skipped.
      sender.listeners[id] = read_listen_event(args);
      return id;
    }
    if (name == "plugin:event|unlisten") {
      // Erasing an id that is not there does nothing, so unsubscribing twice, or after a reload,
      // is no error.
      sender.listeners.erase(read_unlisten_id(args));
      return nullptr;
    }
    if (name == "plugin:webview|create_webview") {
      create_child_view(read_create_webview(args));
      return nullptr;
    }
    if (name == "plugin:webview|set_webview_position" || name == "plugin:webview|set_webview_size") {
      const bool position = name == "plugin:webview|set_webview_position";
      const Placement p = position ? read_webview_position(args) : read_webview_size(args);
      ChildView& child = child_view(p.label);
      // The scale comes from the window that holds the child view, which need not be the sender's:
      // the label may name a child of another window.
      const int scale = gtk_widget_get_scale_factor(child.window->window);
      if (position) {
        child.rect.x = to_logical(p.first, p.physical, scale);
        child.rect.y = to_logical(p.second, p.physical, scale);
      } else {
        child.rect.width = to_logical_extent(p.first, p.physical, scale);
        child.rect.height = to_logical_extent(p.second, p.physical, scale);
      }
      // Makes the overlay lay out again and so ask on_child_position for the changed rectangle.
      gtk_widget_queue_resize(GTK_WIDGET(child.view));
      return nullptr;
    }
    if (name == "plugin:webview|webview_close") {
      close_child_view(child_view(read_webview_label(args, command)));
      return nullptr;
    }

    // The name is tested before the label is read, so a command this shell does not implement gets
    // that answer whatever its arguments are.
    const bool window_command = name == "plugin:window|minimize" || name == "plugin:window|toggle_maximize" ||
                                name == "plugin:window|internal_toggle_maximize" || name == "plugin:window|close" ||
                                name == "plugin:window|start_dragging";
    if (!window_command) throw CommandError(facility_unimplemented_text(name));
    // Without a label the command is meant for the window that sent it. An unknown label is an
    // error and does not fall back to the sender.
    WindowState* target = &sender;
    if (auto label = read_window_label(args, command)) {
      target = window_by_label(*label);
      if (!target) throw CommandError("window not found");
    }
    GtkWindow* win = GTK_WINDOW(target->window);
    if (name == "plugin:window|minimize") {
      gtk_window_iconify(win);
    } else if (name == "plugin:window|close") {
      // For the main window this begins the quit at once: the page asked for the close itself, so
      // it is not asked to flush as it is on a close from the window manager.
      close_window(*target);
    } else if (name == "plugin:window|start_dragging") {
      if (!target->last_press.valid) throw CommandError("no pointer press to start dragging from");
      const auto& p = target->last_press;
      gtk_window_begin_move_drag(win, static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                                 static_cast<gint>(p.y_root), p.time);
    } else if (gtk_window_is_maximized(win)) {
      // Both toggle commands end up here, since the other three were taken above. The window's
      // present state picks the direction.
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return nullptr;
  }

  // ---- message boxes ----

  struct HeldReply {
    // One reference to each handle, held from show_message until the signal connection is
    // destroyed.
    JSCContext* context;
    WebKitScriptMessageReply* reply;
  };

  // A box modal to the sender's window, titled like it, with one OK button; the page's call
  // answers null once the box is closed, whichever way.
  void show_message(WindowState& sender, const std::string& text, JSCContext* context,
                    WebKitScriptMessageReply* reply) {
    GtkWindow* parent = GTK_WINDOW(sender.window);
    // The text goes in as an argument of "%s" because GTK expects a printf format; a text such as
    // "50% done" would otherwise be read as one.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    if (const char* title = gtk_window_get_title(parent)) gtk_window_set_title(GTK_WINDOW(box), title);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
          auto* held = static_cast<HeldReply*>(data);
          answer(held->context, held->reply, CommandResult::success(nullptr));
          // Destroying the box drops this handler and the references it holds, so the answer has
          // to be sent first.
          gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new HeldReply{context, reply},
        [](gpointer data, GClosure*) {
          // The references are released here and not in the response handler, so that a box
          // destroyed along with its parent, without any response, gives them back as well.
          auto* held = static_cast<HeldReply*>(data);
          webkit_script_message_reply_unref(held->reply);
          g_object_unref(held->context);
          delete held;
        },
        static_cast<GConnectFlags>(0));
    // The box is shown without a nested loop: this call returns at once, and other requests and
    // events go on while it is open.
    gtk_widget_show(box);
  }

  // ---- child web views ----

  WebKitWebContext* browser() {
    if (!browser_context) {
      // Its own storage and network process; the app scheme is not registered in it.
      const std::string data_dir = (paths.local_data_dir / "browser").string();
      const std::string cache_dir = (cache_home() / kAppIdentifier / "browser").string();
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
      browser_context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
      // Downloads are reported per context, so the refusal connected in make_context does not
      // cover this one.
      g_signal_connect(browser_context, "download-started", G_CALLBACK(on_download), this);
    }
    return browser_context;
  }

  ChildView& child_view(std::string_view label) {
    auto it = child_views.find(label);
    // The reference returned otherwise stays valid until the entry is erased, whatever else is
    // added to or removed from the map.
    if (it == child_views.end()) throw CommandError("webview `" + std::string(label) + "` not found");
    return *it->second;
  }

  void create_child_view(const ChildViewRequest& r) {
    // All the checks come before anything is created, so a refused request leaves no widget or
    // record behind.
    WindowState* w = window_by_label(r.window_label);
    if (!w) throw CommandError("window not found");
    // Child views and windows share one set of labels, so a child cannot take the name of a
    // window.
    if (child_views.contains(r.label) || window_by_label(r.label)) {
      throw CommandError("a webview with label `" + r.label + "` already exists");
    }
    if (!g_uri_is_valid(r.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      throw CommandError("invalid url `" + r.url + "` for webview `" + r.label + "`");
    }
    // An empty content manager: no bridge, no script of ours, no message handler.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = make_settings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browser(), "user-content-manager",
                                              content, "settings", settings, nullptr));
    // The view holds its own references to the settings and the content manager, so the ones from
    // creation are dropped here.
    g_object_unref(settings);
    g_object_unref(content);

    auto child = std::make_unique<ChildView>();
    child->label = r.label;
    child->window = w;
    child->view = view;
    child->rect = {r.x, r.y, r.width, r.height};
    // The overlay's callback gets just the widget, and finds the rectangle through this pointer.
    // It is set before the view joins the overlay, so the first layout already has it.
    g_object_set_data(G_OBJECT(view), kChildViewKey, child.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    if (r.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    // The overlay takes ownership of the new widget here; the record keeps a plain pointer to it.
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Only the unique_ptr moves, not the record, so the pointer stored on the widget stays right.
    child_views.emplace(r.label, std::move(child));
    // Loading comes after the signals are connected, so that the policy and permission handlers
    // cover the first page too.
    webkit_web_view_load_uri(view, r.url.c_str());
    if (r.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  void close_child_view(ChildView& child) {
    // The pointer is cleared before the widget is destroyed, so a layout during the teardown finds
    // no record instead of one about to go. The child reference passed in is dead once this
    // function returns.
    g_object_set_data(G_OBJECT(child.view), kChildViewKey, nullptr);
    gtk_widget_destroy(GTK_WIDGET(child.view));
    const std::string label = child.label;  // the record goes with its entry
    child_views.erase(label);
  }

  // The page that placed a window's child views is gone, and nothing else could close them.
  void close_child_views_of(const WindowState& w) {
    // Collected first because closing erases from the map being walked. The records live on the
    // heap, so the collected pointers survive the removal of other entries.
    std::vector<ChildView*> doomed;
    for (auto& [label, child] : child_views) {
      if (child->window == &w) doomed.push_back(child.get());
    }
    for (ChildView* child : doomed) close_child_view(*child);
  }

  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
    auto* child = static_cast<ChildView*>(g_object_get_data(G_OBJECT(widget), kChildViewKey));
    // Without a record the overlay falls back to its own placement.
    if (!child) return FALSE;
    gtk_widget_get_preferred_size(widget, nullptr, nullptr);  // GTK wants a measure before an allocation
    *allocation = child->rect;
    return TRUE;
  }

  // Outside pages navigate freely; new windows and downloads stay refused.
  static gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
    return refuse_new_window_or_download(decision, type);
  }

  // ---- events to the pages ----

  void queue_event(const std::string& event, const json& payload) {
    // An event whose name is not valid is dropped without an error, before it takes any room in
    // the gate.
    if (!is_valid_name(event)) return;
    PendingEvent e{event, dump(payload), 0};
    e.bytes = e.name.size() + e.payload.size();
    // The main thread must not wait here: the callbacks that release the gate run on it, so it
    // would wait for itself. Before the loop runs, nothing delivers or releases, so waiting would
    // not end either. In both cases the count may go past the limit.
    if (on_main_thread() || !loop_running) {
      gate.acquire_without_waiting(e.bytes);
    } else {
      // Waits before the mutex is taken. Waiting with it held would block flush_events, which has
      // to take the queue before any bytes can be released.
      gate.acquire(e.bytes);
    }
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(e));
    // A burst of events shares one flush: the first schedules it, and the rest find the flag set
    // until the batch is taken.
    if (!flush_scheduled) {
      flush_scheduled = true;
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            static_cast<Impl*>(p)->flush_events();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
  }

  struct Delivery {
    // Shared by the script callbacks of one batch. They all run on the main thread, so remaining
    // needs no lock.
    Impl* shell;
    std::size_t bytes;
    int remaining;
  };

  void flush_events() {
    std::vector<PendingEvent> batch;
    {
      std::lock_guard lock(events_mutex);
      // The swap empties the queue in one step, so producers are not held up while the scripts are
      // built. An event queued after it finds the flag cleared and schedules its own flush.
      batch.swap(events);
      flush_scheduled = false;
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
        // An event goes to a page once, however many of its listeners share the name.
        for (const auto& [id, name] : w->listeners) {
          if (name == e.name) {
            wanted = true;
            break;
          }
        }
        if (!wanted) continue;
        if (any) text += ',';
        text += '[';
        // The payload is JSON text already and is spliced in as it is. An event "tick" with
        // payload {"n":1} makes the text [["tick",{"n":1}]].
        text += json(e.name).dump();
        text += ',';
        text += e.payload;
        text += ']';
        any = true;
      }
      if (!any) continue;
      text += ']';
      // The second dump turns the JSON text into a quoted string literal, so quotes and
      // backslashes in a payload cannot break out of the script. The receiver gets one string
      // argument.
      scripts.emplace_back(w->view, "__quillmoorDeliver(" + json(text).dump() + ")");
    }
    if (scripts.empty()) {
      // No page wants this batch, so no callback will come. The bytes go back at once, or waiting
      // producers would stay blocked.
      gate.release(bytes);
      return;
    }
    // The bytes are released when every page has taken its share.
    auto* delivery = new Delivery{this, bytes, static_cast<int>(scripts.size())};
    for (auto& [view, script] : scripts) {
      webkit_web_view_evaluate_javascript(
          view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            // Finishing collects the result, which is not used. A script that fails counts as
            // taken as well, for its bytes must be given back all the same.
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
              g_object_unref(v);
            }
            if (error) g_error_free(error);
            auto* d = static_cast<Delivery*>(data);
            // With two listening pages and a batch of 100 bytes, remaining goes from 2 to 1 to 0,
            // and the last callback releases the 100 once and frees the record.
            if (--d->remaining == 0) {
              d->shell->gate.release(d->bytes);
              delete d;
            }
          },
          delivery);
    }
  }

  // ---- windows ----

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    // GDK reports double and triple clicks as further events of other types; just the plain press
    // is kept. Returning FALSE below lets the view handle the event as usual.
    if (event->type == GDK_BUTTON_PRESS) {
      w->last_press = {true, event->button, event->x_root, event->y_root, event->time};
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (w->label == kMainLabel) {
      w->shell->close_main_after_page_flush(*w);
    } else {
      w->shell->close_window(*w);
    }
    // TRUE stops GTK from destroying the window, which would leave the record with dead widget
    // pointers.
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    w->shell->close_window(*w);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (refuse_new_window_or_download(decision, type)) return TRUE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The limit to local pages concerns the document of the top frame. Other responses, such as
    // images or the documents of inner frames, get the default handling.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!uri || !is_local_page(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // Catches an outside address as soon as its load starts, whereas on_decide_policy acts once
    // there is a response.
    if (event == WEBKIT_LOAD_STARTED && (!uri || !is_local_page(uri))) {
      // The top frame stays on the app origin.
      webkit_web_view_stop_loading(view);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      w->listeners.clear();  // a new document subscribes anew
      w->shell->close_child_views_of(*w);
    }
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Returning no view refuses a window that a page tries to open by script.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

  void close_window(WindowState& w) {
    if (w.label == kMainLabel) {
      request_quit();
    } else if (w.window) {
      // Hidden and not destroyed: the view, its page and its listeners live on, and the label
      // stays taken.
      gtk_widget_hide(w.window);
    }
  }

  // A close from the window manager first lets the page send the workspace save its debounce
  // still holds; the page's answer, or two seconds, then starts the quit.
  void close_main_after_page_flush(WindowState& w) {
    // Repeated clicks on the close button do not ask the page again or start a second timer.
    if (closing || page_flush_requested) return;
    page_flush_requested = true;
    close_started = g_get_monotonic_time();  // the two seconds cover the page's flush too
    // The way out when the page does not answer. This timer and the script's callback may both
    // call request_quit; the later one finds closing set and does nothing.
    g_timeout_add(
        static_cast<guint>(kCloseWaitMicros / 1000),
        [](gpointer p) -> gboolean {
          static_cast<Impl*>(p)->request_quit();
          return G_SOURCE_REMOVE;
        },
        this);
    // This text is run as the body of an async function, which is why await and return are
    // allowed. A page that has set no hook just returns at once.
    static const char kFlush[] =
        "const flush = window.__QUILLMOOR_BEFORE_CLOSE__;"
        "if (typeof flush === 'function') await flush();"
        "return true;";
    webkit_web_view_call_async_javascript_function(
        w.view, kFlush, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
          GError* error = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          // An error from the page's flush is dropped, and the quit goes ahead as it does after a
          // success.
          g_clear_error(&error);
          static_cast<Impl*>(p)->request_quit();
        },
        this);
  }

  // Closing the main window ends the program once a workspace save still running has finished,
  // waiting for it at most two seconds; the hidden overlay never keeps the program alive.
  void request_quit() {
    if (closing) return;
    closing = true;
    // A start already set by the page flush is kept, so the two waits share one limit: if the
    // flush took 1.5 seconds, a save still running gets 0.5 more. If the flush timer brought us
    // here, the time is used up and the first poll ends the loop.
    if (close_started == 0) close_started = g_get_monotonic_time();
    // The windows disappear at once, but the loop goes on, since the answer of a running save has
    // to come through it.
    for (auto& w : windows) {
      if (w->window) gtk_widget_hide(w->window);
    }
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          // Checked every 10 milliseconds. The answer that lowers the count runs on this same
          // loop, so the wait has to be a timer and not a blocking one.
          if (self->saves_in_flight > 0 && g_get_monotonic_time() - self->close_started < kCloseWaitMicros) {
            return G_SOURCE_CONTINUE;
          }
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  WebKitSettings* make_settings() const {
    const WebViewConfig& c = record->config.web_view;
    // The caller owns the returned settings and releases them once the view has taken its own
    // reference.
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_javascript(s, c.scripts_enabled);
    webkit_settings_set_enable_developer_extras(s, c.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    return s;
  }

  void add_scripts(WebKitUserContentManager* content, const std::string& label) const {
    // Keeps the scripts out of documents that are not of the app's origin. Injection is also
    // limited to the top frame, so frames inside a page get no bridge.
    static const gchar* const kAllow[] = {"quillmoor://localhost/*", nullptr};
    const std::string page = bridge_page_script(label);
    // The relay runs in a script world of its own, the one the message handler is registered in.
    // The shim runs in the page's world.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAllow, nullptr);
    WebKitUserScript* shim = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(relay);
    webkit_user_script_unref(shim);
    // The probe is an extra script from the options, injected into the main window's page alone.
    if (!options.probe_script.empty() && label == kMainLabel) {
      WebKitUserScript* probe = webkit_user_script_new(
          options.probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
      webkit_user_content_manager_add_script(content, probe);
      webkit_user_script_unref(probe);
    }
  }

  void create_window(const WindowConfig& c) {
    // The context is made in run(), so a window asked for earlier is an error.
    if (!context) throw std::runtime_error("the event loop is not running");
    if (window_by_label(c.label)) throw std::runtime_error("a window labelled " + c.label + " already exists");
    auto state = std::make_unique<WindowState>();
    WindowState* w = state.get();
    w->shell = this;
    w->label = c.label;

    w->content = webkit_user_content_manager_new();
    // The handler is registered before the page loads, as the injected scripts start with the
    // document. It exists in the bridge's world alone, so the page's own scripts do not see it.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kBridgeHandler,
                                                                                kBridgeWorld)) {
      g_object_unref(w->content);
      throw std::runtime_error("cannot register the page bridge of window " + c.label);
    }
    // The part after "::" selects the handler by name, so it has to stay the same as
    // kBridgeHandler.
    g_signal_connect(w->content, "script-message-with-reply-received::quillmoor", G_CALLBACK(on_script_message), w);
    add_scripts(w->content, c.label);

    WebKitSettings* settings = make_settings();
    const bool automated = options.automation && c.label == kMainLabel;
    WindowState* main = window_by_label(kMainLabel);
    // The overlay shares the main page's web process, unless WebDriver drives the main page.
    WebKitWebView* related = main && !options.automation ? main->view : nullptr;
    // A related view takes its web context from the view it is related to, so none is passed. The
    // other branch names the context and can put the view under automation, which holds for the
    // main window alone.
    GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                    w->content, "settings", settings, nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                    w->content, "settings", settings, "is-controlled-by-automation",
                                                    automated, nullptr));
    g_object_unref(settings);
    if (!view) {
      g_object_unref(w->content);
      throw std::runtime_error("cannot create the web view of window " + c.label);
    }
    w->view = WEBKIT_WEB_VIEW(view);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_title(gw, c.title.c_str());
    gtk_window_set_default_size(gw, c.width, c.height);
    gtk_window_set_decorated(gw, c.system_frame);
    gtk_window_set_resizable(gw, c.resizable);
    // GTK sizes a fixed window by what its content asks for and not by the default size, so the
    // view has to ask for the configured size.
    if (!c.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), c.width, c.height);
    GdkGeometry hints{};
    int mask = 0;
    // A limit applies when both of its numbers are given; a minimum width without a minimum height
    // sets no minimum at all.
    if (c.min_width && c.min_height) {
      hints.min_width = *c.min_width;
      hints.min_height = *c.min_height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width && c.max_height) {
      hints.max_width = *c.max_width;
      hints.max_height = *c.max_height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (c.x && c.y) gtk_window_move(gw, *c.x, *c.y);
    gtk_window_set_position(gw, c.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_keep_above(gw, c.always_on_top);
    gtk_window_set_keep_below(gw, c.always_below);
    gtk_window_set_skip_taskbar_hint(gw, !c.listed_in_taskbar);
    gtk_window_set_skip_pager_hint(gw, !c.listed_in_taskbar);
    gtk_window_set_focus_on_map(gw, c.focused_when_created);
    gtk_window_set_accept_focus(gw, c.can_take_focus);
    gtk_window_set_deletable(gw, c.close_allowed);
    if (c.on_every_desktop) gtk_window_stick(gw);
    if (c.starts_maximized) gtk_window_maximize(gw);
    if (c.full_screen) gtk_window_fullscreen(gw);
    if (c.transparent) {
      // The visual has to be chosen before the window is realized. On a screen without an alpha
      // visual the window keeps its default one.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
      // Stops GTK from painting its own background, which would cover what should show through.
      gtk_widget_set_app_paintable(win, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    const WindowIcon& icon = *record->icon;
    // The pixbuf wraps the icon's pixels without copying them, so they must outlive it; they
    // belong to the startup record. A row is four bytes per pixel, for example 128 bytes for a
    // width of 32.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);

    w->overlay = gtk_overlay_new();
    g_signal_connect(w->overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
    gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(win), w->overlay);
    // The record is listed before loading begins, so lookups by label find it from then on. The
    // plain pointer w stays valid after the move.
    windows.push_back(std::move(state));
    webkit_web_view_load_uri(w->view, (std::string(kOrigin) + "/" + c.page).c_str());

    if (c.visible_when_created) {
      gtk_widget_show_all(win);
      if (c.focused_when_created) gtk_window_present(gw);
    } else {
      // The contents are marked as shown and the window is realized without being mapped, so that
      // showing the window alone is enough later on.
      gtk_widget_show(GTK_WIDGET(w->view));
      gtk_widget_show(w->overlay);
      gtk_widget_realize(win);
    }
  }

  // ---- automation ----

  static WebKitWebView* on_create_automated_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WindowState* main = self->window_by_label(kMainLabel);
    // WebDriver is given the existing main view instead of a new one, or null when the main window
    // is not there.
    return main ? main->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quillmoor");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automated_view), data);
  }

  void make_context() {
    const std::string data_dir = (paths.local_data_dir / "webview").string();
    const std::string cache_dir = (cache_home() / kAppIdentifier / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The scheme has to be known before the first window loads its page, so it is registered as
    // soon as the context exists.
    webkit_web_context_register_uri_scheme(context, kScheme, &on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages of the app scheme then count as a secure context, as pages over HTTPS do; without it,
    // web features reserved for such contexts would be missing.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), this);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  std::optional<std::string> run_picker() {
    WindowState* main = window_by_label(kMainLabel);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, main ? GTK_WINDOW(main->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    std::optional<std::string> chosen;
    // Runs a nested loop until the dialog is closed, so this must be called on the main thread.
    // Cancelling gives an empty result and is not an error.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // A chosen place without a local path yields null here, which is treated like a cancelled
      // dialog.
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    g_object_unref(dialog);
    return chosen;
  }
};

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->paths = resolve_app_paths();
  impl_->main_thread = std::this_thread::get_id();
}

// Defined here because Impl is complete in this file, and the unique_ptr needs the full type to
// delete it.
GtkShell::~GtkShell() = default;

void GtkShell::create_window(const WindowConfig& window) { impl_->create_window(window); }

void GtkShell::run(const StartupRecord& record, Dispatcher& dispatcher, const std::function<void()>& on_ready) {
  impl_->record = &record;
  impl_->dispatcher = &dispatcher;
  // Taken again because the loop may run on another thread than the one that built the shell.
  // on_main_thread() and the decision to wait in queue_event depend on it.
  impl_->main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  impl_->make_context();

  struct Ready {
    const std::function<void()>* on_ready;
  };
  // The callback is held by address and not copied, which works because run() does not return, and
  // so keeps its argument alive, until the loop ends.
  auto* ready = new Ready{&on_ready};
  // Ahead of other sources, so the windows exist before a WebDriver session asks for one.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        (*static_cast<Ready*>(p)->on_ready)();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer p) { delete static_cast<Ready*>(p); });
  // Set before the loop starts, so that on_ready and the code it calls already see a running loop.
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
}

void GtkShell::quit() { impl_->request_quit(); }

// May be called on any thread. Away from the main one it can block until the pages have taken
// earlier events.
void GtkShell::emit_to_all(const std::string& event, const json& payload) { impl_->queue_event(event, payload); }

const AppPaths& GtkShell::paths() const { return impl_->paths; }

std::optional<std::string> GtkShell::pick_directory() {
  if (!impl_->loop_running) throw CommandError("The folder picker needs the program's window");
  // On the main thread the dialog is run directly. Waiting for the future there would block the
  // very loop that has to run the job.
  if (impl_->on_main_thread()) return impl_->run_picker();
  std::promise<std::optional<std::string>> chosen;
  auto answer = chosen.get_future();
  // Capturing by reference works because get() below keeps this frame alive until the job has set
  // the value.
  run_on_main([&] { chosen.set_value(impl_->run_picker()); });
  return answer.get();
}

}  // namespace qm::platform
