// Child web views: outside pages (the browser panel's) laid over one of the app's windows, in a web
// context of their own with no bridge.
#include <algorithm>

#include "core/command_error.hpp"
#include "shell/navigation_rules.hpp"
#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

// The ChildView record of a child web view's widget, read when the overlay places it.
constexpr const char* kChildViewKey = "quillmoor-child-view";

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  auto* child = static_cast<ChildView*>(g_object_get_data(G_OBJECT(widget), kChildViewKey));
  if (!child) return FALSE;
  gtk_widget_get_preferred_size(widget, nullptr, nullptr);  // GTK wants a measure before an allocation
  *allocation = child->rect;
  return TRUE;
}

}  // namespace

void place_child_views(GtkWidget* overlay) {
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
}

WebKitWebContext* GtkShell::Impl::browser() {
  if (!browser_context) {
    // Its own storage and network process; the app scheme is not registered in it.
    WebKitWebsiteDataManager* data = make_data_manager("browser");
    browser_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    refuse_downloads(browser_context);
  }
  return browser_context;
}

ChildView& GtkShell::Impl::child_view(std::string_view label) {
  auto it = child_views.find(label);
  if (it == child_views.end()) throw CommandError("webview `" + std::string(label) + "` not found");
  return *it->second;
}

void GtkShell::Impl::create_child_view(const ChildViewRequest& r) {
  WindowState* w = window_by_label(r.window_label);
  if (!w) throw CommandError("window not found");
  if (child_views.contains(r.label) || window_by_label(r.label)) {
    throw CommandError("a webview with label `" + r.label + "` already exists");
  }
  // Web pages only: the browser's context would show local files, and nothing else belongs there.
  if (frame_target(r.url) != FrameTarget::Web || !g_uri_is_valid(r.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    throw CommandError("invalid url `" + r.url + "` for webview `" + r.label + "`");
  }
  // An empty content manager: no bridge, no script of ours, no message handler.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = make_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browser(), "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  auto child = std::make_unique<ChildView>();
  child->label = r.label;
  child->window = w;
  child->view = view;
  child->rect = {r.x, r.y, r.width, r.height};
  g_object_set_data(G_OBJECT(view), kChildViewKey, child.get());
  guard_child_view(view);
  if (r.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  set_direct_drawing(*w, false);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  child_views.emplace(r.label, std::move(child));
  webkit_web_view_load_uri(view, r.url.c_str());
  if (r.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void GtkShell::Impl::close_child_view(ChildView& child) {
  g_object_set_data(G_OBJECT(child.view), kChildViewKey, nullptr);
  gtk_widget_destroy(GTK_WIDGET(child.view));
  const std::string label = child.label;  // the record goes with its entry
  WindowState* window = child.window;
  child_views.erase(label);
  const bool others = std::any_of(child_views.begin(), child_views.end(),
                                  [&](const auto& entry) { return entry.second->window == window; });
  if (!others) set_direct_drawing(*window, true);
}

// The page that placed a window's child views is gone, and nothing else could close them.
void GtkShell::Impl::close_child_views_of(const WindowState& w) {
  std::vector<ChildView*> doomed;
  for (auto& [label, child] : child_views) {
    if (child->window == &w) doomed.push_back(child.get());
  }
  for (ChildView* child : doomed) close_child_view(*child);
}

}  // namespace qm::shell
