/* A bare WebKitGTK window showing the front-end's boot page from a folder, for comparison.
 * Usage: bare_webview DIST_DIR PROBE_JS */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Set by main before the scheme handler is registered; serve reads it for each request. */
static const char *dist_dir;

/* Goes by the text after the last dot, case included, so "/app.min.js" gives text/javascript; a
   path with no dot or another ending counts as a page. */
static const char *type_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  return "text/html";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  /* The null test comes first, since strcmp needs a real string. An empty path and "/" both mean
     the boot page. */
  if (!path || !strcmp(path, "/") || !*path) path = "/index.html";
  char *file = g_build_filename(dist_dir, path, NULL);
  gchar *contents = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    g_free(file);
    /* An unreadable name is answered with the boot page. The path changes too, or a missing
       "/x.js" would send HTML labelled text/javascript. */
    g_file_get_contents(g_build_filename(dist_dir, "index.html", NULL), &contents, &size, NULL);
    path = "/index.html";
  } else {
    g_free(file);
  }
  /* The stream takes over the buffer and releases it with g_free, so it is not freed here. */
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, type_of(path));
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type_of(path));
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  /* The request holds its own references from here; the two below are this function's. The headers
     went to the response whole and need no release. */
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  dist_dir = argv[1];
  gchar *probe = NULL;
  /* Read before GTK starts, so an unreadable probe ends with status 2 without needing a display. */
  if (!g_file_get_contents(argv[2], &probe, NULL, NULL)) return 2;
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* Runs in the top frame before the page's own scripts; the two NULL lists leave it unrestricted
     by address. */
  WebKitUserScript *script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  WebKitSettings *settings = webkit_settings_new();
  /* The context and content manager can only be given at construction, hence g_object_new. */
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 950);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
