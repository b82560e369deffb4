/*
 * Reads and writes the settings table, whose values are JSON text. Values pass through the sorted
 * form in both directions, which fixes the order of their keys. Reading all settings tolerates an
 * unreadable value by answering its raw text, while reading the workspace document throws for one.
 */
#include "db/settings.hpp"

#include "core/json_limits.hpp"

namespace qm::db {

json parse_stored_value(const std::string& text) {
  // Deeper than the program reads (stored by an older version): unreadable, like text that is not JSON.
  SortedJson parsed = parse_json_limited<SortedJson>(text);
  if (parsed.is_discarded()) return json(text);
  return json(parsed);
}

json get_settings(const Db& db) {
  auto pool = db_pool(db);
  SortedJson answer = SortedJson::object();
  {
    // The block returns the connection before the result is converted. The statement is declared
    // second and so is destroyed before the lease ends.
    Connection connection = pool->acquire();
    Statement rows = connection.prepare("SELECT key, valueJson FROM settings");
    while (rows.step()) answer[rows.text(0)] = parse_stored_value(rows.text(1));
  }
  return json(answer);
}

void update_settings(const Db& db, const std::string& key, const json& value) {
  auto pool = db_pool(db);
  const SortedJson sorted(value);
  Connection connection = pool->acquire();
  put_setting(connection, key, sorted);
}

void put_setting(Connection& connection, const std::string& key, const SortedJson& value) {
  // A known key keeps its row; only the value and the time change.
  connection.execute(
      "INSERT INTO settings (key, valueJson, updatedAt) VALUES (?1, ?2, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET valueJson = excluded.valueJson, updatedAt = excluded.updatedAt",
      {key, value.dump()});
}

std::optional<SortedJson> read_workspace_state(Connection& connection) {
  Statement row = connection.prepare("SELECT valueJson FROM settings WHERE key = ?1");
  row.bind(1, kWorkspaceStateKey);
  if (!row.step()) return std::nullopt;
  // A NULL column reads as empty text, which is not JSON, so it throws instead of giving nullopt.
  const std::string text = row.text(0);
  // Refused before anything copies it: copies recurse once per level.
  if (nests_deeper_than(text)) throw UnreadableValue("workspaceState is unreadable: " + too_deep_text());
  try {
    return SortedJson::parse(text);
  } catch (const SortedJson::exception& e) {
    throw UnreadableValue(e.what());
  }
}

}  // namespace qm::db
