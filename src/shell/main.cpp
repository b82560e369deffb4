// quillmoor: the program with its windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/application.hpp"
#include "app/data_folder_claim.hpp"
#include "app/process_start.hpp"
#include "app/startup.hpp"
#include "platform/x11_key_watch.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/web_process_environment.hpp"

namespace {

void run(qm::shell::GtkShellOptions options) {
  // The shell is built first: the application handle, with the native folder picker. The global
  // shortcut facility claims no key and needs nothing here.
  qm::shell::GtkShell shell(options);
  // The shared states (panes, then the store), the setup hook and the command routes. The
  // application lives as long as the process: its background work is never stopped or joined.
  auto* app = new qm::Application(shell);
  // The page acknowledges the output it has drawn, so each pane is read at the page's pace.
  app->terminals().set_output_pacing(true);
  // A new page acknowledges nothing that was sent before it.
  shell.on_new_output_page([app] { app->terminals().clear_output_flow(); });
  qm::run_application(shell, *app, qm::generated::frontend_assets());
  // Nothing the program started outlives it: its panes' programs, its installs.
  app->end();
}

}  // namespace

int main(int argc, char** argv) {
  // One program per data folder: a second start shows the running program's window instead.
  const qm::AppPaths paths = qm::resolve_app_paths();
  qm::DataFolderClaim claim = qm::claim_data_folder(paths);
  if (claim.held_elsewhere) {
    switch (qm::hand_over_to_holder(paths, claim, std::chrono::seconds(20))) {
      case qm::SecondStart::HandedOver:
        return 0;
      case qm::SecondStart::NoAnswer:
        std::fprintf(stderr, "quillmoor: %s\n", qm::data_folder_held_text(paths).c_str());
        return 1;
      case qm::SecondStart::Claimed:
        break;
    }
  }
  qm::start_process();
  // The push-to-talk key thread has an X connection of its own beside GTK's.
  qm::platform::init_x_threads();
  // Before any web process or child program starts.
  qm::shell::prepare_web_process_environment();
  qm::shell::GtkShellOptions options;
  if (claim.lock) options.hand_over_socket = paths.local_data_dir / qm::kHandOverSocketFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // bench/startup times the first paint with a script of its own.
  if (const char* probe = std::getenv("QM_FIRST_PAINT_PROBE"); probe && *probe) {
    std::ifstream in(probe);
    std::ostringstream text;
    text << in.rdbuf();
    options.probe_script = text.str();
  }
  run(options);
  // Ends without tearing down the background work.
  std::fflush(nullptr);
  std::_Exit(0);
}
