/*
 * Takes the program from its asset table to a running event loop, and ends the process with code
 * 101 when a step throws. run_application has the start-up record built on a helper thread, waits
 * for it, then enters the shell's loop; the loop's ready callback creates the windows, prepares
 * the assets and runs Application::setup.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/application.hpp"

namespace qm {

void panic(std::string_view message) {
  // The precision bounds the print, since a string_view need not end in a null byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit runs no static destructors or exit handlers, which other threads might still depend on.
  std::_Exit(101);
}

namespace {

// Lives on the stack of build_startup_record, which stays put until the join.
struct StartupJob {
  const AssetTable* table;
  std::unique_ptr<StartupRecord> record;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    job->record = std::make_unique<StartupRecord>(build_generated_context(EmbeddedAssets(*job->table)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "creating the generated context panicked: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

StartupRecord build_startup_record(const AssetTable& table) {
  StartupJob job{&table, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // pthread calls return their error code instead of setting errno, so rc feeds strerror below.
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "startup-context");
  // After the join the record is set, because a failed build has already ended the process.
  pthread_join(thread, nullptr);
  return std::move(*job.record);
}

std::optional<std::string> on_ready(Shell& shell, const StartupRecord& record,
                                    const std::function<void()>& setup_hook) {
  for (const WindowConfig& window : record.config.windows) {
    if (!window.created_at_start) continue;
    try {
      shell.create_window(window);
    } catch (const std::exception& e) {
      return std::string("Failed to setup app: ") + e.what();
    }
  }
  record.assets.prepare();
  setup_hook();
  return std::nullopt;
}

void run_application(Shell& shell, Application& app, const AssetTable& table) {
  const StartupRecord record = build_startup_record(table);
  try {
    shell.run(record, app.dispatcher(), [&] {
      const auto setup_hook = [&] {
        // Setup errors end here, before they could unwind through the shell's loop and gain its
        // "error while running" prefix.
        try {
          app.setup();
        } catch (const std::exception& e) {
          panic(e.what());  // a voice-key thread that cannot start ends start-up
        }
      };
      if (auto failure = on_ready(shell, record, setup_hook)) panic(*failure);
    });
  } catch (const std::exception& e) {
    panic(std::string("error while running Quillmoor: ") + e.what());
  }
}

}  // namespace qm
