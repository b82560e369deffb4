#include "app/application.hpp"

#include "cloud_sync/api_key.hpp"
#include "cloud_sync/cloud_sync_loop.hpp"
#include "cloud_sync/service_address.hpp"
#include "db/init_database.hpp"
#include "platform/child_environment.hpp"
#include "platform/credential_store.hpp"
#include "platform/secret_service_unlock.hpp"
#include "projects/mcp_install.hpp"
#include "voice/voice_key.hpp"

namespace qm {

Application::Application(AppHandle& handle)
    : handle_(handle), cloud_sync_(platform::system_credential_store()), dispatcher_(runtime_) {
  // The cloud sync's key and service address are the program's own: an agent tool in a pane must
  // not be handed the key. A provider account's variables still reach its pane.
  platform::keep_from_children(cloud_sync::kApiKeyVariable);
  platform::keep_from_children(cloud_sync::kApiBaseVariable);
  register_commands(*this);
}

Application::~Application() {
  stop_.request();
  cloud_sync_.stop();
  // A keyring call waiting for the user at an unlock prompt would hold the program's end.
  platform::end_unlock_waits();
  runtime_.wait_idle();
  voice::release_voice_app_handle(handle_);
}

void Application::end() {
  // No install starts from here on.
  stop_.request();
  // Nor a keyring prompt: a call waiting for the user at one, or queued behind it, ends now.
  platform::end_unlock_waits();
  // No pane program outlives the program, not even a job that ignores SIGHUP.
  terminals_.end_all();
  // Nor an install of the MCP server's packages, nor what it left in the cache.
  projects::end_mcp_installs();
}

void Application::setup() {
  for (const SetupStep& step : setup_steps()) step.start();
}

std::vector<Application::SetupStep> Application::setup_steps() {
  return {{"voice key", [this] { voice::start_voice_key_thread(handle_); }},
          {"cloud sync", [this] { cloud_sync::start_cloud_sync_loop(runtime_, cloud_sync_, db_); }},
          {"db task", [this] { spawn_db_init(); }}};
}

void Application::spawn_db_init() {
  // A failed start leaves the store closed for this run. Without a data folder the commands say
  // so, instead of "still initializing" for good or a store in a shared temporary folder.
  runtime_.spawn([this] {
    const AppPaths& paths = handle_.paths();
    if (paths.local_data_dir.empty() && !paths.local_data_error.empty()) {
      db_.refuse(paths.local_data_error);
      return;
    }
    db::open_store(handle_, db_);
  });
}

}  // namespace qm
