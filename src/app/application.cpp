#include "app/application.hpp"

#include "cloud_sync/cloud_sync_loop.hpp"
#include "speech/voice_key.hpp"

namespace qm {

Application::Application(AppHandle& handle) : handle_(handle), dispatcher_(runtime_) { register_commands(*this); }

Application::~Application() { runtime_.wait_idle(); }

void Application::setup() {
  speech::start_voice_key_thread(handle_);
  cloud_sync::start_cloud_sync_loop(runtime_, handle_, db_);
  spawn_db_init();
}

void Application::spawn_db_init() {
  // The store is opened by the local-store subsystem; until it lands the task ends at once.
  runtime_.spawn([] {});
}

}  // namespace qm
