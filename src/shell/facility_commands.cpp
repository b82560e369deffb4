// The facility commands ("plugin:<facility>|<command>") that the front-end uses: event listeners
// and page events, child web views, window operations, message boxes and the clipboard's text. The other granted ones answer that this
// shell does not implement them.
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

}  // namespace

json GtkShell::Impl::run_facility(WindowState& sender, const std::string& name, const json& args) {
  const std::string command = name.substr(name.find('|') + 1);
  if (name == "plugin:event|listen") {
    const std::uint64_t id = ++sender.next_listener;
    std::string event = read_listen_event(args);
    if (event == kPaneOutputEvent && sender.label == kMainLabel && new_output_page && !listens_to(sender, event)) {
      new_output_page();
    }
    sender.listeners[id] = std::move(event);
    return id;
  }
  if (name == "plugin:event|unlisten") {
    sender.listeners.erase(read_unlisten_id(args));
    return nullptr;
  }
  if (name == "plugin:event|emit") {
    // A page's event reaches every window's listeners, the sender's included.
    auto request = read_emit(args);
    queue_event(request.event, request.payload);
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
    const int scale = gtk_widget_get_scale_factor(child.window->window);
    if (position) {
      child.rect.x = to_logical(p.first, p.physical, scale);
      child.rect.y = to_logical(p.second, p.physical, scale);
    } else {
      child.rect.width = to_logical_extent(p.first, p.physical, scale);
      child.rect.height = to_logical_extent(p.second, p.physical, scale);
    }
    gtk_widget_queue_resize(GTK_WIDGET(child.view));
    return nullptr;
  }
  if (name == "plugin:webview|webview_close") {
    close_child_view(child_view(read_webview_label(args, command)));
    return nullptr;
  }

  const bool window_command = name == "plugin:window|minimize" || name == "plugin:window|toggle_maximize" ||
                              name == "plugin:window|internal_toggle_maximize" || name == "plugin:window|close" ||
                              name == "plugin:window|start_dragging" || name == "plugin:window|show" ||
                              name == "plugin:window|hide";
  if (!window_command) throw CommandError(facility_unimplemented_text(name));
  WindowState* target = &sender;
  if (auto label = read_window_label(args, command)) {
    target = window_by_label(*label);
    if (!target) throw CommandError("window not found");
  }
  GtkWindow* win = GTK_WINDOW(target->window);
  if (name == "plugin:window|minimize") {
    gtk_window_iconify(win);
  } else if (name == "plugin:window|show") {
    // Mapping takes the focus only where the window's configuration says so (the overlay
    // floats above the others without taking it).
    gtk_widget_show(target->window);
  } else if (name == "plugin:window|hide") {
    gtk_widget_hide(target->window);
  } else if (name == "plugin:window|close") {
    close_window(*target);
  } else if (name == "plugin:window|start_dragging") {
    if (!target->last_press.valid) throw CommandError("no pointer press to start dragging from");
    const auto& p = target->last_press;
    gtk_window_begin_move_drag(win, static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                               static_cast<gint>(p.y_root), p.time);
  } else if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
  return nullptr;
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
