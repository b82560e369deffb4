// What the web views may load and ask for: the app's windows stay on the app's own pages and frame
// only web pages; outside pages navigate freely; no page opens windows, downloads or gets
// permissions.
#include <cstring>
#include <stdexcept>

#include "app/permissions.hpp"
#include "app/startup.hpp"
#include "shell/navigation_rules.hpp"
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

// Told to the pages when a page in one of their frames refuses to be framed.
constexpr const char* kFrameRefusedEvent = "browser-frame-refused";
// Told to the pages when a frame of theirs gets the answer of a document load, whoever started it
// (the page, or a link or script in the frame): the page cannot read the address of an outside
// page in its frames, and shows it. Which frame it was is not known here; the page tells.
constexpr const char* kFrameNavigatedEvent = "browser-frame-navigated";
// The address a frame's document load was asked for, kept on its resource.
constexpr const char* kFrameUriKey = "qm-frame-uri";
// Told to the pages when a document begins in a frame of their own top document (a browser tab's
// frame), not in one embedded deeper inside: the loads above are of every frame, and only these
// are a tab's. A script of ours in every frame tells it, from a script world of its own that the
// frames' pages cannot reach; its handler takes an address and nothing else.
constexpr const char* kFrameDocumentEvent = "browser-frame-document";
constexpr const char* kFrameDocumentWorld = "quillmoor-frames";
constexpr const char* kFrameDocumentHandler = "quillmoorFrameDocument";
constexpr std::size_t kFrameDocumentMaxUri = 64 * 1024;
// Posts to the handler named above.
constexpr const char* kFrameDocumentScript = R"js((() => {
  if (window === window.top || window.parent !== window.top) return;
  if (location.protocol !== "http:" && location.protocol !== "https:") return;
  window.webkit.messageHandlers.quillmoorFrameDocument.postMessage(location.href);
})();)js";

void report_refused_frame(WindowState& w, const char* uri) {
  w.shell->queue_event(kFrameRefusedEvent, json{{"url", uri}});
}

// The address a navigation decision is about (null when it has none).
const char* navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// The navigation policy cannot tell the top frame from an inner one, so it refuses here what no
// frame may load (about:blank, about:srcdoc, data:, file:, ...); the frame filter then keeps the
// top frame on the app's pages and the app's pages out of inner frames, before any request.
gboolean on_app_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (refuse_new_window_or_download(decision, type)) return TRUE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* uri = navigation_uri(decision);
    const FrameTarget target = uri ? frame_target(uri) : FrameTarget::Refused;
    if (target == FrameTarget::Refused) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (target == FrameTarget::Web) w->frame_navigations.allowed(uri);
    return FALSE;
  }
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    if (!uri || !is_local_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The engine itself stops a frame's page that refuses framing (X-Frame-Options, CSP
// frame-ancestors, as the engine reads them) before its response reaches any policy or
// notification, leaves the frame's empty document and fires "load" on the frame. All that is left
// in sight is the load cancelled with no response, so the pages are told the address; they match
// it against the addresses their frames show. A load cancelled because the frame went away or
// moved on is told too; the page tells it apart, as no "load" came before it.
void on_frame_load_failed(WebKitWebResource* resource, GError* error, gpointer data) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  if (webkit_web_resource_get_response(resource)) return;
  const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(resource), kFrameUriKey));
  if (uri) report_refused_frame(*static_cast<WindowState*>(data), uri);
}

// The answer's address is the one after redirects: the page the frame shows.
void on_frame_response(WebKitWebResource* resource, GParamSpec*, gpointer data) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const auto* requested = static_cast<const char*>(g_object_get_data(G_OBJECT(resource), kFrameUriKey));
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!requested || !uri) return;
  g_signal_handlers_disconnect_by_func(resource, reinterpret_cast<gpointer>(on_frame_response), data);
  static_cast<WindowState*>(data)->shell->queue_event(kFrameNavigatedEvent, json{{"requested", requested}, {"url", uri}});
}

// Only the loads that follow a frame's navigation are watched, not the requests of the pages inside.
void on_app_resource_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                             gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !w->frame_navigations.take(uri)) return;
  // The address asked for: a redirect changes the resource's own.
  g_object_set_data_full(G_OBJECT(resource), kFrameUriKey, g_strdup(uri), g_free);
  g_signal_connect(resource, "failed", G_CALLBACK(on_frame_load_failed), w);
  g_signal_connect(resource, "notify::response", G_CALLBACK(on_frame_response), w);
}

gboolean on_frame_document(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  if (jsc_value_is_string(message)) {
    char* uri = jsc_value_to_string(message);
    if (uri && std::strlen(uri) <= kFrameDocumentMaxUri && frame_target(uri) == FrameTarget::Web) {
      static_cast<WindowState*>(data)->shell->queue_event(kFrameDocumentEvent, json{{"url", uri}});
    }
    g_free(uri);
  }
  JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void watch_frame_documents(WindowState& w) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kFrameDocumentHandler,
                                                                              kFrameDocumentWorld)) {
    throw std::runtime_error("cannot watch the frame documents of window " + w.label);
  }
  const std::string signal = std::string("script-message-with-reply-received::") + kFrameDocumentHandler;
  g_signal_connect(w.content, signal.c_str(), G_CALLBACK(on_frame_document), &w);
  static const gchar* const kWebPages[] = {"http://*/*", "https://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kFrameDocumentScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrameDocumentWorld, kWebPages,
                                       nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
}

void load_own_page(WindowState& w) { webkit_web_view_load_uri(w.view, w.page_uri.c_str()); }

void on_app_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WindowState*>(data);
  w->listeners.clear();  // a new document subscribes anew
  w->shell->close_child_views_of(*w);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_local_page(uri)) load_own_page(*w);  // nothing else may stay in the window
}

// A refused or failed load leaves the page as it was, with no error page in its place.
gboolean on_app_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }

void on_app_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (!w->shell->closing) load_own_page(*w);
}

// Outside pages navigate freely on the web; local files, new windows and downloads stay refused.
gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (refuse_new_window_or_download(decision, type)) return TRUE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* uri = navigation_uri(decision);
    if (!uri || g_str_has_prefix(uri, "file:") || frame_target(uri) == FrameTarget::AppPage) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

// Started before the loop runs and not waited for: running the loop here, before automation is
// allowed, would take in a WebDriver session request that nothing answers, and WebKit drops it for
// good. Each window loads its page once the rules are in its view.
void GtkShell::Impl::compile_frame_filter() {
  const std::string folder = (cache_folder() / "webview" / "frame-rules").string();
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  const std::string rules = frame_filter_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store, "frames", source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
        g_object_unref(object);
        if (!filter) {
          const std::string cause = error ? error->message : "no filter";
          g_clear_error(&error);
          panic("cannot compile the frame rules: " + cause);
        }
        self->frame_filter = filter;
        for (auto& w : self->windows) load_first_page(*w, filter);
      },
      this);
  g_bytes_unref(source);
}

void load_first_page(WindowState& w, WebKitUserContentFilter* frame_filter) {
  webkit_user_content_manager_add_filter(w.content, frame_filter);
  load_own_page(w);
}

void guard_app_view(WindowState& w) {
  watch_frame_documents(w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_app_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_app_load_changed), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_app_load_failed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_app_process_terminated), &w);
  g_signal_connect(w.view, "resource-load-started", G_CALLBACK(on_app_resource_started), &w);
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
