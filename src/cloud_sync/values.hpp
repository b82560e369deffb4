#pragma once
// Small helpers the cloud sync shares: its time stamps, JSON member reading and its settings
// values. Database helpers take a connection, so a caller can run them inside its transaction.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/pool.hpp"

namespace qm::cloud_sync {

// Objects keep their members in ascending byte order of the keys: what the outbox and the wire
// carry.
using Doc = nlohmann::json;

std::string now_rfc3339();

// The member's text when it is present and a JSON string.
std::optional<std::string> json_as_string(const Doc* value);
std::optional<std::string> member_text(const Doc& object, const char* key);
// The array as compact JSON text; "[]" for anything that is not an array.
std::string json_array_text(const Doc* value);
// The member, or nullptr when the value is not an object or lacks it.
const Doc* member(const Doc& object, const char* key);

// A settings value of the cloud sync, when the row exists and holds a JSON string. Its values are
// written with db::put_setting.
std::optional<std::string> get_setting(db::Connection& connection, const std::string& key);

inline constexpr const char* kLastSyncAtKey = "cloudSyncLastSyncAt";
inline constexpr const char* kLastErrorKey = "cloudSyncLastError";

}  // namespace qm::cloud_sync
