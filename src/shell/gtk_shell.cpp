/*
 * Runs the GTK main loop and passes the shell's public calls on to `Impl`, which holds the state.
 * `run` brings up GTK and the web context, queues the ready callback, installs the signal handlers
 * and then blocks in the loop until it ends. Work from other threads reaches the loop's thread
 * through `run_on_main`.
 */
#include "shell/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <future>
#include <stdexcept>

#include "core/command_error.hpp"
#include "shell/shell_state.hpp"
#include "shell/website_data.hpp"

namespace qm::shell {

// Chosen on first use and then kept, so later callers share one folder even when it was made just
// for this run.
const std::filesystem::path& GtkShell::Impl::cache_folder() const {
  if (!chosen_cache_folder) {
    ShellCacheFolder folder = shell_cache_folder(paths);
    // Must come before the move below, which empties `folder.path`.
    if (folder.made_for_this_run) private_cache_folder.emplace(folder.path);
    chosen_cache_folder = std::move(folder.path);
  }
  return *chosen_cache_folder;
}

// Without folders the data lives in memory only. The caller owns the returned reference.
WebKitWebsiteDataManager* GtkShell::Impl::make_data_manager(std::string_view context) const {
  const auto folders = website_data_folders(paths, cache_folder(), context);
  if (!folders) return webkit_website_data_manager_new_ephemeral();
  return webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                         folders->cache.c_str(), nullptr);
}

// Runs the job at once if the calling thread already owns the main context, else queues it for the
// loop. The heap copy lives until GLib calls the destroy function.
void run_on_main(std::function<void()> job) {
  auto* fn = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The pointer still belongs to `windows`; null means no window has this label.
WindowState* GtkShell::Impl::window_by_label(std::string_view label) {
  for (auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->paths = resolve_app_paths();
  impl_->main_thread = std::this_thread::get_id();
}

// Defaulted here because destroying the `unique_ptr` needs the complete `Impl`, which the header
// only declares.
GtkShell::~GtkShell() = default;

void GtkShell::on_new_output_page(std::function<void()> hook) { impl_->new_output_page = std::move(hook); }

void GtkShell::create_window(const WindowConfig& window) { impl_->create_window(window); }

// Keeps pointers to `record`, `dispatcher` and `on_ready`, so they must stay alive while the loop
// runs.
void GtkShell::run(const StartupRecord& record, Dispatcher& dispatcher, const std::function<void()>& on_ready) {
  impl_->record = &record;
  impl_->dispatcher = &dispatcher;
  // Recorded again because the thread that runs the loop is the one that counts, not the one that
  // built the shell.
  impl_->main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  impl_->make_context();

  struct Ready {
    const std::function<void()>* on_ready;
  };
  auto* ready = new Ready{&on_ready};
  // Ahead of other sources, so the windows exist before a WebDriver session asks for one.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        (*static_cast<Ready*>(p)->on_ready)();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer p) { delete static_cast<Ready*>(p); });
  // A logout or a kill ends the program the same way as closing its window, so the panes end too.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer p) -> gboolean {
          // GLib calls this from the main loop rather than inside the signal handler, so ordinary
          // code may run here.
          static_cast<Impl*>(p)->request_quit();
          // Stays installed, so a repeated signal is handled the same way.
          return G_SOURCE_CONTINUE;
        },
        impl_.get());
  }
  impl_->serve_hand_over();
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
}

void GtkShell::quit() { impl_->request_quit(); }

void GtkShell::emit_to_all(const std::string& event, const json& payload) { impl_->queue_event(event, payload); }

const AppPaths& GtkShell::paths() const { return impl_->paths; }

std::optional<std::string> GtkShell::pick_directory() {
  if (!impl_->loop_running) throw CommandError("The folder picker needs the program's window");
  // Waiting on the future from this thread would deadlock, since the job could only run here.
  if (impl_->on_main_thread()) return impl_->run_picker();
  std::promise<std::optional<std::string>> chosen;
  auto answer = chosen.get_future();
  // Capturing locals by reference works because `answer.get()` holds this frame until the result
  // is set.
  run_on_main([&] { chosen.set_value(impl_->run_picker()); });
  return answer.get();
}

}  // namespace qm::shell
