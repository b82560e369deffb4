// The app scheme: the app's own pages, served from the embedded asset table inside the app's web
// context.
#include "shell/shell_state.hpp"

namespace qm::shell {
namespace {

// "scheme://host[:port]" of an address, or the app origin when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return kOrigin;
  const std::string_view s(uri);
  const auto sep = s.find("://");
  if (sep == std::string_view::npos) return kOrigin;
  const auto end = s.find_first_of("/?#", sep + 3);
  return std::string(s.substr(0, end));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  AssetResponse r = resolve_asset(self->record->assets, webkit_uri_scheme_request_get_uri(request), origin);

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
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkShell::Impl::make_context() {
  WebKitWebsiteDataManager* data = make_data_manager("webview");
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, &on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Like file: pages, so no web page can link to, frame or fetch the app's pages.
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  refuse_downloads(context);
  // Making the context started WebKit's inspector server. The loop runs only after this, so a
  // WebDriver session request is read once automation is allowed and can be answered.
  if (options.automation) allow_automation();
  compile_frame_filter();
}

}  // namespace qm::shell
