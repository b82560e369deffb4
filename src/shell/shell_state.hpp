#pragma once
// The GTK host's own state, shared by its files: one file per concern (windows.cpp, app_scheme.cpp,
// bridge.cpp, navigation.cpp, child_views.cpp, facility_commands.cpp, hand_over.cpp), all members
// of GtkShell::Impl.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/built_in_config.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "filesystem/folders.hpp"
#include "platform/fd.hpp"
#include "shell/delivery_gate.hpp"
#include "shell/draw_pacing.hpp"
#include "shell/facility_args.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/navigation_rules.hpp"

namespace qm::shell {

inline constexpr const char* kScheme = "quillmoor";
inline constexpr const char* kOrigin = "quillmoor://localhost";
inline constexpr const char* kMainLabel = "main";
// Event bytes queued for the pages but not yet taken by them; producers wait beyond this.
inline constexpr std::size_t kEventBytesInFlight = 4 * 1024 * 1024;
// The shortest time between two deliveries of events to the pages: about a frame.
inline constexpr gint64 kEventFlushGapUs = 16'000;
// Closing the main window waits this long at most for a workspace save still running.
inline constexpr gint64 kCloseWaitMicros = 2 * G_USEC_PER_SEC;

// One of the app's own windows: its top-level, its web view and the page's event listeners.
struct WindowState {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  std::string page_uri;  // the app page it shows, loaded again whenever anything else got in
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* overlay = nullptr;  // the window's child: the view, with the child web views above it
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  std::uint64_t next_listener = 0;
  FrameNavigations frame_navigations;  // of the frames inside its page
  struct Press {
    bool valid = false;
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  bool opaque = false;          // its page covers it whole
  bool draws_directly = false;  // without GTK's back buffer (see set_direct_drawing)
  DrawPacing draw_pacing;       // the main window's, while it draws directly
  guint deferred_draw = 0;      // the timeout that draws what the pacing held back
};

// Whether an opaque window draws its page straight onto itself (one without child views does).
void set_direct_drawing(WindowState& w, bool direct);
// The user typed, clicked, scrolled, touched or moved the pointer in the window, or the page sent
// a pane what the user typed: its frames reach the screen at once for a while (see DrawPacing).
void note_main_input(WindowState& w);

// A web view of outside pages inside one of the windows (the browser panel's), laid over the
// window's own view. It gets no bridge and shares nothing with the app's pages.
struct ChildView {
  std::string label;
  WindowState* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window's overlay
  GdkRectangle rect{0, 0, 1, 1};  // logical pixels in the window's content area
};

struct PendingEvent {
  std::string name;
  std::string payload;  // JSON text
  std::size_t bytes;
};

struct GtkShell::Impl {
  GtkShellOptions options;
  AppPaths paths;
  // The app's cache folder, or a private one of this run (see shell_cache_folder), chosen on first
  // use. Throws std::system_error.
  const std::filesystem::path& cache_folder() const;
  mutable std::optional<std::filesystem::path> chosen_cache_folder;
  mutable std::optional<filesystem::RemovedAtEnd> private_cache_folder;
  // The data manager of the web context named `context` (see website_data_folders); the caller owns it.
  WebKitWebsiteDataManager* make_data_manager(std::string_view context) const;
  const StartupRecord* record = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebContext* browser_context = nullptr;  // the child web views', made on first use
  WebKitUserContentFilter* frame_filter = nullptr;  // null until compiled: no app page loads before
  std::thread::id main_thread;
  bool loop_running = false;

  // Main thread only.
  std::vector<std::unique_ptr<WindowState>> windows;
  std::map<std::string, std::unique_ptr<ChildView>, std::less<>> child_views;  // by label
  int saves_in_flight = 0;
  bool closing = false;
  bool page_flush_requested = false;
  gint64 close_started = 0;

  std::mutex events_mutex;
  std::vector<PendingEvent> events;
  bool flush_scheduled = false;
  gint64 last_flush_us = 0;  // monotonic time of the last delivery
  DeliveryGate gate{kEventBytesInFlight};
  std::function<void()> new_output_page;

  WindowState* window_by_label(std::string_view label);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // windows.cpp
  void create_window(const WindowConfig& c);
  void close_window(WindowState& w);
  void close_main_after_page_flush(WindowState& w);
  void request_quit();
  WebKitSettings* make_settings() const;
  void allow_automation();
  std::optional<std::string> run_picker();

  // app_scheme.cpp: the app's web context, which serves the app scheme
  void make_context();

  // navigation.cpp: the frame rules of the app's windows, compiled while the first windows are made
  void compile_frame_filter();

  // hand_over.cpp: a second start of the program shows this one's main window
  void serve_hand_over();
  platform::Fd hand_over_listener;

  // bridge.cpp: page requests in, events out
  // The window's content manager with the bridge's handler and scripts; throws std::runtime_error.
  void attach_bridge(WindowState& w);
  void handle_request(WindowState& sender, JSCValue* message, WebKitScriptMessageReply* reply);
  void queue_event(const std::string& event, const json& payload);
  void flush_events();

  // facility_commands.cpp
  json run_facility(WindowState& sender, const std::string& name, const json& args);
  void show_message(WindowState& sender, const std::string& text, JSCContext* context,
                    WebKitScriptMessageReply* reply);
  void read_clipboard_text(JSCContext* context, WebKitScriptMessageReply* reply);

  // child_views.cpp
  WebKitWebContext* browser();
  ChildView& child_view(std::string_view label);
  void create_child_view(const ChildViewRequest& r);
  void close_child_view(ChildView& child);
  void close_child_views_of(const WindowState& w);
};

// child_views.cpp: lets the window's overlay place the child web views laid over it.
void place_child_views(GtkWidget* overlay);

// navigation.cpp: what the app's windows and the child web views may load and ask for.
void guard_app_view(WindowState& w);
// Puts the frame rules in the window's view and loads its page.
void load_first_page(WindowState& w, WebKitUserContentFilter* frame_filter);
void guard_child_view(WebKitWebView* view);
void refuse_downloads(WebKitWebContext* context);

// bridge.cpp
std::string dump(const json& value);
void answer(JSCContext* context, WebKitScriptMessageReply* reply, const CommandResult& result);

// gtk_shell.cpp
void run_on_main(std::function<void()> job);

}  // namespace qm::shell
