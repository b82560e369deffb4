#pragma once
// The shell over GTK 3 and WebKitGTK: windows, the app scheme, the page bridge and the event loop.
// It is also the application handle that commands and background activities use.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "app/shell.hpp"

namespace qm::shell {

struct GtkShellOptions {
  bool automation = false;         // answer a WebDriver session (--automation)
  // A page-world script for the main window that benchmarks use to time the first paint.
  std::string probe_script;
  // Where a second start of the program asks this one to show its main window; none when empty.
  std::filesystem::path hand_over_socket;
};

class GtkShell final : public Shell, public AppHandle {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  void create_window(const WindowConfig& window) override;
  void run(const StartupRecord& record, Dispatcher& dispatcher, const std::function<void()>& on_ready) override;
  void quit() override;

  void emit_to_all(const std::string& event, const json& payload) override;
  const AppPaths& paths() const override;
  std::optional<std::string> pick_directory() override;

  // Called on the main thread whenever a new document in the main window subscribes to pane
  // output: after a load, a reload or a crash of its web process.
  void on_new_output_page(std::function<void()> hook);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::shell
