// The app's own windows: making them from their configuration, their GTK signals, closing them and
// ending the program, the folder picker and the WebDriver session's view.
#include <stdexcept>

#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    w->last_press = {true, event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (w->label == kMainLabel) {
    w->shell->close_main_after_page_flush(*w);
  } else {
    w->shell->close_window(*w);
  }
  return TRUE;
}

// The user's input in the main window lets its page's frames reach the screen at once (see
// DrawPacing); a draw that comes sooner otherwise is held back and made when it is due.
gboolean on_main_input(GtkWidget*, GdkEvent* event, gpointer data) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
      note_main_input(*static_cast<WindowState*>(data));
      break;
    default:
      break;
  }
  return FALSE;
}

gboolean on_main_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // Through the back buffer a draw held back would leave its part of the buffer undrawn.
  if (!w->draws_directly) return FALSE;
  const std::int64_t wait = w->draw_pacing.wait_before_draw(g_get_monotonic_time());
  if (wait == 0) return FALSE;
  if (w->deferred_draw == 0) {
    w->deferred_draw = g_timeout_add(
        static_cast<guint>((wait + 999) / 1000),
        [](gpointer p) -> gboolean {
          auto* held = static_cast<WindowState*>(p);
          held->deferred_draw = 0;
          gtk_widget_queue_draw(GTK_WIDGET(held->view));
          return G_SOURCE_REMOVE;
        },
        w);
  }
  return TRUE;
}

// Drops the timeout of a draw the pacing held back; true when there was one.
bool drop_held_draw(WindowState& w) {
  if (w.deferred_draw == 0) return false;
  g_source_remove(w.deferred_draw);
  w.deferred_draw = 0;
  return true;
}

void on_main_view_destroy(GtkWidget*, gpointer data) { drop_held_draw(*static_cast<WindowState*>(data)); }

void pace_main_draws(WindowState& w) {
  g_signal_connect(w.view, "event", G_CALLBACK(on_main_input), &w);
  g_signal_connect(w.view, "draw", G_CALLBACK(on_main_draw), &w);
  g_signal_connect(w.view, "destroy", G_CALLBACK(on_main_view_destroy), &w);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->shell->close_window(*w);
}

// Turns one of WebKit's optional features on or off by its identifier; a WebKit without it is left
// as it is.
void set_feature(WebKitSettings* s, const char* identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0) {
      webkit_settings_set_feature_enabled(s, f, enabled ? TRUE : FALSE);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

WebKitWebView* on_create_automated_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  WindowState* main = self->window_by_label(kMainLabel);
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quillmoor");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automated_view), data);
}

void apply_window_config(GtkWidget* win, WebKitWebView* view, const WindowConfig& c) {
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, c.title.c_str());
  gtk_window_set_default_size(gw, c.width, c.height);
  gtk_window_set_decorated(gw, c.system_frame);
  gtk_window_set_resizable(gw, c.resizable);
  if (!c.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), c.width, c.height);
  GdkGeometry hints{};
  int mask = 0;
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
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

void note_main_input(WindowState& w) {
  w.draw_pacing.input(g_get_monotonic_time());
  // The page makes its next frame, the one that answers the input, only once the held one is drawn.
  if (drop_held_draw(w)) gtk_widget_queue_draw(GTK_WIDGET(w.view));
}

// Through GTK's back buffer an X server without a GPU makes and frees two window-sized pixmaps a
// frame, and where its allocator hands that memory back each time, every frame faults it in again:
// keys drawn tens of milliseconds late, stalls of a second or two beside floods. So an opaque
// window draws straight onto itself, but while it holds child views: drawn over its page, they
// need the buffer, or the page would show between the two and a translucent one be drawn over
// itself.
void set_direct_drawing(WindowState& w, bool direct) {
  direct = direct && w.opaque;
  if (w.draws_directly == direct) return;
  w.draws_directly = direct;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(w.window, direct ? FALSE : TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Unbuffered, GTK must not clear the window to its background before the page covers it.
  gtk_widget_set_app_paintable(w.window, direct ? TRUE : FALSE);
  gtk_widget_queue_draw(w.window);
}

void GtkShell::Impl::close_window(WindowState& w) {
  if (w.label == kMainLabel) {
    request_quit();
  } else if (w.window) {
    gtk_widget_hide(w.window);
  }
}

// A close from the window manager first lets the page send the workspace save its debounce
// still holds; the page's answer, or two seconds, then starts the quit.
void GtkShell::Impl::close_main_after_page_flush(WindowState& w) {
  if (closing || page_flush_requested) return;
  page_flush_requested = true;
  close_started = g_get_monotonic_time();  // the two seconds cover the page's flush too
  g_timeout_add(
      static_cast<guint>(kCloseWaitMicros / 1000),
      [](gpointer p) -> gboolean {
        static_cast<Impl*>(p)->request_quit();
        return G_SOURCE_REMOVE;
      },
      this);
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
        g_clear_error(&error);
        static_cast<Impl*>(p)->request_quit();
      },
      this);
}

// Closing the main window ends the program once a workspace save still running has finished,
// waiting for it at most two seconds; the hidden overlay never keeps the program alive.
void GtkShell::Impl::request_quit() {
  if (closing) return;
  closing = true;
  if (close_started == 0) close_started = g_get_monotonic_time();
  for (auto& w : windows) {
    if (w->window) gtk_widget_hide(w->window);
  }
  g_timeout_add(
      10,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<Impl*>(p);
        if (self->saves_in_flight > 0 && g_get_monotonic_time() - self->close_started < kCloseWaitMicros) {
          return G_SOURCE_CONTINUE;
        }
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      this);
}

WebKitSettings* GtkShell::Impl::make_settings() const {
  const WebViewConfig& c = record->config.web_view;
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, c.scripts_enabled);
  webkit_settings_set_enable_developer_extras(s, c.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  return s;
}

void GtkShell::Impl::create_window(const WindowConfig& c) {
  if (!context) throw std::runtime_error("the event loop is not running");
  if (window_by_label(c.label)) throw std::runtime_error("a window labelled " + c.label + " already exists");
  auto state = std::make_unique<WindowState>();
  WindowState* w = state.get();
  w->shell = this;
  w->label = c.label;
  w->page_uri = std::string(kOrigin) + "/" + c.page;
  attach_bridge(*w);

  WebKitSettings* settings = make_settings();
  // Each async-scrolled box (every pane's scrollback) gets compositing layers that grow with what it
  // holds: several MB a pane. Our pages draw as fast without them. The browser panel's views keep
  // WebKit's default, since remote sites are built for it.
  set_feature(settings, "AsyncOverflowScrolling", false);
  // The main window composites only what changed in a frame, each changed box apart: without it
  // every change, a cursor's blink, a spinner's turn or a typed letter, composited the whole window
  // (on the software rasterizer about a tenth of a core for one blinking cursor), and with the boxes
  // joined a typed letter composited all the way to a pane that prints. The overlay's translucent
  // card fading in was left half drawn that way, and it is small.
  if (c.label == kMainLabel) {
    set_feature(settings, "UseDamagingInformationForCompositing", true);
    set_feature(settings, "UnifyDamagedRegions", false);
  }
  const bool automated = options.automation && c.label == kMainLabel;
  WindowState* main = window_by_label(kMainLabel);
  // The overlay shares the main page's web process, also while WebDriver drives the main page.
  WebKitWebView* related = main ? main->view : nullptr;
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
  apply_window_config(win, w->view, c);
  w->opaque = !c.transparent;
  set_direct_drawing(*w, true);
  set_icon(GTK_WINDOW(win), *record->icon);

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  if (c.label == kMainLabel) pace_main_draws(*w);
  guard_app_view(*w);

  w->overlay = gtk_overlay_new();
  place_child_views(w->overlay);
  gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(win), w->overlay);
  windows.push_back(std::move(state));
  if (frame_filter) load_first_page(*w, frame_filter);

  if (c.visible_when_created) {
    gtk_widget_show_all(win);
    if (c.focused_when_created) gtk_window_present(GTK_WINDOW(win));
  } else {
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_show(w->overlay);
    gtk_widget_realize(win);
  }
}

void GtkShell::Impl::allow_automation() {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
}

std::optional<std::string> GtkShell::Impl::run_picker() {
  WindowState* main = window_by_label(kMainLabel);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, main ? GTK_WINDOW(main->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace qm::shell
