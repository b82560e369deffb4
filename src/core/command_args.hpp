#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue.hpp"
#include "core/json.hpp"

namespace qm {

// What the page sent: a JSON value, or raw bytes in place of an argument object.
struct CommandPayload {
  json value = json::object();
  bool is_bytes = false;

  static CommandPayload bytes() { return {json(), true}; }
};

// The arguments of one call, read and checked against the command's catalogue row.
// An optional argument that was absent or null is simply not present here.
class CommandArgs {
 public:
  // Throws CommandError with the page-facing text at the first argument that fails.
  static CommandArgs read(const CommandSpec& spec, const CommandPayload& payload);

  bool has(const std::string& key) const { return values_.contains(key); }
  std::string text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  std::uint16_t u16(const std::string& key) const;
  std::optional<std::uint16_t> opt_u16(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::optional<std::uint64_t> opt_u64(const std::string& key) const;
  // A TextMap argument as name/value pairs in the order sent.
  std::optional<std::vector<std::pair<std::string, std::string>>> opt_text_map(const std::string& key) const;
  // A JSON argument; an absent optional one reads as null.
  const json& value(const std::string& key) const;

 private:
  json values_ = json::object();
};

// The member of the arguments as sent when it is a string: for order keys, read before the check.
std::optional<std::string> sent_text(const json& args, const std::string& key);

// The reader's description of why a JSON value does not fit a type, e.g.
// "invalid type: null, expected a string".
std::optional<std::string> describe_mismatch(const json& value, ArgType type);

}  // namespace qm
