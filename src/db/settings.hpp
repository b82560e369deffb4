#pragma once
#include <optional>
#include <string>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::db {

// A value as the settings table stores it: compact JSON text, the members of every object in
// ascending byte order of their keys.
std::string stored_value_text(const json& value);
// A stored text read back: its JSON value, or the text itself as a JSON string when it does not
// parse (not JSON, or text after the value).
json parse_stored_value(const std::string& text);

// Every settings row as one object, key to value, keys in ascending byte order.
json get_settings(const Db& db);
// One settings row's value, read as get_settings reads it; nullopt when there is no such row.
std::optional<json> get_setting(const Db& db, const std::string& key);
// Inserts the row or replaces the value of an existing key; updatedAt is SQLite's datetime('now').
void update_settings(const Db& db, const std::string& key, const json& value);

}  // namespace qm::db
