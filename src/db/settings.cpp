#include "db/settings.hpp"

#include <nlohmann/json.hpp>

#include "core/json_limits.hpp"
#include "db/pool.hpp"

namespace qm::db {

// nlohmann::json keeps object members in a std::map, which orders keys bytewise.
using SortedJson = nlohmann::json;

std::string stored_value_text(const json& value) { return SortedJson(value).dump(); }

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
    Connection connection = pool->acquire();
    Statement rows = connection.prepare("SELECT key, valueJson FROM settings");
    while (rows.step()) answer[rows.text(0)] = parse_stored_value(rows.text(1));
  }
  return json(answer);
}

std::optional<json> get_setting(const Db& db, const std::string& key) {
  auto pool = db_pool(db);
  Connection connection = pool->acquire();
  Statement row = connection.prepare("SELECT valueJson FROM settings WHERE key = ?1");
  row.bind(1, key);
  if (!row.step()) return std::nullopt;
  return parse_stored_value(row.text(0));
}

void update_settings(const Db& db, const std::string& key, const json& value) {
  auto pool = db_pool(db);
  const std::string text = stored_value_text(value);
  Connection connection = pool->acquire();
  connection.execute(
      "INSERT INTO settings (key, valueJson, updatedAt) VALUES (?1, ?2, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET valueJson = excluded.valueJson, updatedAt = excluded.updatedAt",
      {key, text});
}

}  // namespace qm::db
