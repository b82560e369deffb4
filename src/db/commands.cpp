#include "db/commands.hpp"

#include "db/records.hpp"
#include "db/settings.hpp"

namespace qm::db {

void register_db_commands(Dispatcher& dispatcher, Db& db) {
  // A read waits for the workspace document's queued saves: a page that loads while its
  // predecessor's last save is queued must not read the older document and save it over the newer.
  const std::string workspace_saves =
      Dispatcher::argument_order_key(*find_command("update_settings")->serial_key, kWorkspaceStateKey);
  dispatcher.add(
      "get_settings", [&db](const CommandArgs&) { return get_settings(db); },
      [workspace_saves](const json&) -> std::optional<std::string> { return workspace_saves; });
  dispatcher.add("update_settings", [&db](const CommandArgs& args) {
    update_settings(db, args.text("key"), args.value("value"));
    return json();
  });

  const auto create = [&](const char* name, RecordTable table) {
    dispatcher.add(name, [&db, table](const CommandArgs& args) {
      return json(upsert_row_from_json(db, table, args.value("payload")));
    });
  };
  create("create_mission", RecordTable::Missions);
  create("create_task", RecordTable::Tasks);
  create("create_agent", RecordTable::Agents);

  // The records change in the page's store; these accept their arguments and change nothing.
  for (const char* name : {"update_mission", "update_task", "update_agent", "assign_task"}) {
    dispatcher.add(name, [](const CommandArgs&) { return json(); });
  }
}

}  // namespace qm::db
