/*
 * Wraps JSON reads so that an absent or wrongly typed value comes back as nothing (or "[]" for
 * arrays) rather than an exception. The text readers build on one null-tolerant lookup.
 */
#include "cloud_sync/values.hpp"

#include <chrono>

#include "core/json_limits.hpp"
#include "core/time.hpp"

namespace qm::cloud_sync {

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

const Doc* member(const Doc& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer refers into the caller's object, so it is usable only while that object lives and
  // the member stays in place.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_as_string(const Doc* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> member_text(const Doc& object, const char* key) {
  return json_as_string(member(object, key));
}

std::string json_array_text(const Doc* value) {
  if (!value || !value->is_array()) return "[]";
  return value->dump();
}

std::optional<std::string> get_setting(db::Connection& connection, const std::string& key) {
  db::Statement row = connection.prepare("SELECT valueJson FROM settings WHERE key = ?1");
  row.bind(1, key);
  if (!row.step()) return std::nullopt;
  Doc value = parse_json_limited<Doc>(row.text(0));
  // A row holding "abc" in JSON quotes yields abc; a row holding 5 reads like a missing one.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace qm::cloud_sync
