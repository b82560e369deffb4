// The facility commands ("plugin:<facility>|<command>") that the front-end uses: event listeners
// and page events, child web views, window operations, message boxes and the clipboard's text. The
// other granted ones answer that this shell does not implement them.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "core/command_error.hpp"
#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

struct HeldReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
};

// Pane output that reached no listener of the page is never acknowledged.
constexpr const char* kPaneOutputEvent = "terminal-output";

bool listens_to(const WindowState& w, const std::string& event) {
  for (const auto& [id, name] : w.listeners) {
    if (name == event) return true;
  }
  return false;
}

// One facility command answered at once: what it does for the sending window with the request's
// arguments; `command` is the name after the "|", for the argument reader's errors.
using FacilityRun = json (*)(GtkShell::Impl& shell, WindowState& sender, std::string_view command, const json& args);

struct FacilityCommand {
  std::string_view name;
  FacilityRun run;
};

json event_listen(GtkShell::Impl& shell, WindowState& sender, std::string_view, const json& args) {
  const std::uint64_t id = ++sender.next_listener;
  std::string event = read_listen_event(args);
  if (event == kPaneOutputEvent && sender.label == kMainLabel && shell.new_output_page && !listens_to(sender, event)) {
    shell.new_output_page();
  }
  sender.listeners[id] = std::move(event);
  return id;
}

json event_unlisten(GtkShell::Impl&, WindowState& sender, std::string_view, const json& args) {
  sender.listeners.erase(read_unlisten_id(args));
  return nullptr;
}

// A page's event reaches every window's listeners, the sender's included.
json event_emit(GtkShell::Impl& shell, WindowState&, std::string_view, const json& args) {
  auto request = read_emit(args);
  shell.queue_event(request.event, request.payload);
  return nullptr;
}

json create_webview(GtkShell::Impl& shell, WindowState&, std::string_view, const json& args) {
  shell.create_child_view(read_create_webview(args));
  return nullptr;
}

// Moves or resizes a child web view, in logical pixels of its window.
template <bool kPosition>
json place_webview(GtkShell::Impl& shell, WindowState&, std::string_view, const json& args) {
  const Placement p = kPosition ? read_webview_position(args) : read_webview_size(args);
  ChildView& child = shell.child_view(p.label);
  const int scale = gtk_widget_get_scale_factor(child.window->window);
  if (kPosition) {
    child.rect.x = to_logical(p.first, p.physical, scale);
    child.rect.y = to_logical(p.second, p.physical, scale);
  } else {
    child.rect.width = to_logical_extent(p.first, p.physical, scale);
    child.rect.height = to_logical_extent(p.second, p.physical, scale);
  }
  gtk_widget_queue_resize(GTK_WIDGET(child.view));
  return nullptr;
}

json webview_close(GtkShell::Impl& shell, WindowState&, std::string_view command, const json& args) {
  shell.close_child_view(shell.child_view(read_webview_label(args, command)));
  return nullptr;
}

// A window command acts on the window its `label` names, else on the sender's.
template <void (*kAct)(GtkShell::Impl&, WindowState& target)>
json on_window(GtkShell::Impl& shell, WindowState& sender, std::string_view command, const json& args) {
  WindowState* target = &sender;
  if (auto label = read_window_label(args, command)) {
    target = shell.window_by_label(*label);
    if (!target) throw CommandError("window not found");
  }
  kAct(shell, *target);
  return nullptr;
}

void window_minimize(GtkShell::Impl&, WindowState& w) { gtk_window_iconify(GTK_WINDOW(w.window)); }

// Mapping takes the focus only where the window's configuration says so (the overlay floats above
// the others without taking it).
void window_show(GtkShell::Impl&, WindowState& w) { gtk_widget_show(w.window); }

void window_hide(GtkShell::Impl&, WindowState& w) { gtk_widget_hide(w.window); }

void window_close(GtkShell::Impl& shell, WindowState& w) { shell.close_window(w); }

void window_start_dragging(GtkShell::Impl&, WindowState& w) {
  if (!w.last_press.valid) throw CommandError("no pointer press to start dragging from");
  const auto& p = w.last_press;
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                             static_cast<gint>(p.y_root), p.time);
}

void window_toggle_maximize(GtkShell::Impl&, WindowState& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
}

// The facility commands this shell answers at once. The message box and the clipboard's text
// answer later, from the bridge; every other granted one answers that it is not implemented.
constexpr FacilityCommand kFacilityCommands[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:webview|create_webview", create_webview},
    {"plugin:webview|set_webview_position", place_webview<true>},
    {"plugin:webview|set_webview_size", place_webview<false>},
    {"plugin:webview|webview_close", webview_close},
    {"plugin:window|minimize", on_window<window_minimize>},
    {"plugin:window|toggle_maximize", on_window<window_toggle_maximize>},
    {"plugin:window|internal_toggle_maximize", on_window<window_toggle_maximize>},
    {"plugin:window|close", on_window<window_close>},
    {"plugin:window|start_dragging", on_window<window_start_dragging>},
    {"plugin:window|show", on_window<window_show>},
    {"plugin:window|hide", on_window<window_hide>},
};

}  // namespace

json GtkShell::Impl::run_facility(WindowState& sender, const std::string& name, const json& args) {
  const auto* row = std::find_if(std::begin(kFacilityCommands), std::end(kFacilityCommands),
                                 [&](const FacilityCommand& c) { return c.name == name; });
  if (row == std::end(kFacilityCommands)) throw CommandError(facility_unimplemented_text(name));
  return row->run(*this, sender, name.substr(name.find('|') + 1), args);
}

// A box modal to the sender's window, titled like it, with one OK button; the page's call
// answers null once the box is closed, whichever way.
void GtkShell::Impl::show_message(WindowState& sender, const std::string& text, JSCContext* context,
                                  WebKitScriptMessageReply* reply) {
  GtkWindow* parent = GTK_WINDOW(sender.window);
  GtkWidget* box =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  if (const char* title = gtk_window_get_title(parent)) gtk_window_set_title(GTK_WINDOW(box), title);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* held = static_cast<HeldReply*>(data);
        answer(held->context, held->reply, CommandResult::success(nullptr));
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      new HeldReply{context, reply},
      [](gpointer data, GClosure*) {
        auto* held = static_cast<HeldReply*>(data);
        webkit_script_message_reply_unref(held->reply);
        g_object_unref(held->context);
        delete held;
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(box);
}

// The system clipboard's text, "" when it holds none. Read without a nested main loop: the
// owner may be this very program, which must stay free to answer.
void GtkShell::Impl::read_clipboard_text(JSCContext* context, WebKitScriptMessageReply* reply) {
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        auto* held = static_cast<HeldReply*>(data);
        answer(held->context, held->reply, CommandResult::success(text ? std::string(text) : std::string()));
        webkit_script_message_reply_unref(held->reply);
        g_object_unref(held->context);
        delete held;
      },
      new HeldReply{context, reply});
}

}  // namespace qm::shell
