/*
 * Fills the application's dispatcher with command handlers, one registration call per subsystem,
 * so that a later call by command name finds its handler. Shared parts such as the terminals, the
 * database, the runtime and the stop signal are fetched from the application here and passed only
 * to the registrations that take them.
 */
#include "app/application.hpp"
#include "terminal/terminal_commands.hpp"
#include "db/commands.hpp"
#include "agents/provider_secrets.hpp"
#include "agents/commands.hpp"
#include "projects/open_project.hpp"
#include "review/commands.hpp"
#include "filesystem/file_commands.hpp"
#include "skills/skills.hpp"
#include "voice/dictation.hpp"
#include "cloud_sync/commands.hpp"
#include "skills/anthropic_skills.hpp"
#include "memory/memory_notes.hpp"
#include "memory/memory_commands.hpp"

namespace qm {

void register_commands(Application& app) {
  // Each subsystem adds its handlers here as it lands.
  terminal::register_terminal_commands(app.dispatcher(), app.terminals(), app.handle());
  db::register_db_commands(app.dispatcher(), app.db());
  agents::register_provider_secret_commands(app.dispatcher(), platform::system_credential_store());
  agents::register_agent_commands(app.dispatcher());
  projects::register_project_commands(app.dispatcher(), app.handle(), app.stop_signal());
  review::register_review_commands(app.dispatcher());
  filesystem::register_file_commands(app.dispatcher(), app.runtime());
  skills::register_skill_commands(app.dispatcher());
  voice::register_speech_commands(app.dispatcher());
  // Cloud sync is given app.db() beside its own state, the same accessor that the db and memory
  // database commands get.
  cloud_sync::register_cloud_sync_commands(app.dispatcher(), app.cloud_sync(), app.db());
  skills::register_anthropic_skill_commands(app.dispatcher(), app.handle());
  memory::register_memory_note_commands(app.dispatcher());
  memory::register_memory_db_commands(app.dispatcher(), app.db());
}

}  // namespace qm
