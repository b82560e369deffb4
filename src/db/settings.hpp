#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json.hpp"
#include "db/db.hpp"
#include "db/pool.hpp"

namespace qm::db {

// Objects keep their members in ascending byte order of the keys, as the table stores them.
using SortedJson = nlohmann::json;

inline constexpr const char* kWorkspaceStateKey = "workspaceState";

// A stored value that cannot be read: not JSON, or nested deeper than the program reads.
class UnreadableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stored text read back: its JSON value, or the text itself as a JSON string when it does not
// parse (not JSON, or text after the value).
json parse_stored_value(const std::string& text);

// Every settings row as one object, key to value, keys in ascending byte order.
json get_settings(const Db& db);
// Inserts the row or replaces the value of an existing key. The value is stored as compact JSON
// text, the members of every object in ascending byte order of their keys; updatedAt is SQLite's
// datetime('now').
void update_settings(const Db& db, const std::string& key, const json& value);
// The same on a connection the caller holds (maybe inside its transaction). The one writer of
// the table, so every row's updatedAt has one form.
void put_setting(Connection& connection, const std::string& key, const SortedJson& value);

// The stored workspace document; nullopt when there is no row. Parsed under the nesting limit
// before anything copies it. Throws DbError, or UnreadableValue with the JSON reader's text.
std::optional<SortedJson> read_workspace_state(Connection& connection);

}  // namespace qm::db
