// What the web views may load and ask for: the app's windows stay on the app's own pages; outside
// pages navigate freely; no page opens windows, downloads or gets permissions.
#include "app/permissions.hpp"
#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

// New windows and downloads are refused for every page; true when the decision was taken here.
bool refuse_new_window_or_download(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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

gboolean on_app_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  if (refuse_new_window_or_download(decision, type)) return TRUE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri || !is_local_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_app_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED && (!uri || !is_local_page(uri))) {
    // The top frame stays on the app origin.
    webkit_web_view_stop_loading(view);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w->listeners.clear();  // a new document subscribes anew
    w->shell->close_child_views_of(*w);
  }
}

// Outside pages navigate freely; new windows and downloads stay refused.
gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  return refuse_new_window_or_download(decision, type);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

void guard_app_view(WindowState& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_app_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_app_load_changed), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
}

void guard_child_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);
}

}  // namespace qm::shell
