/*
 * Turns the payload of a command call into checked arguments, or throws a CommandError naming the
 * argument and the reason. CommandArgs::read takes each argument of the command's spec through
 * presence, type and content checks, in that order, and stores those that pass. The typed getters
 * then convert without checking again, so they rely on read having run with a spec that declares
 * the key with the matching type.
 */
#include "core/command_args.hpp"

#include <limits>

#include "core/command_error.hpp"
#include "core/json_limits.hpp"
#include "core/utf8.hpp"

namespace qm {
namespace {

// CommandArgs::value returns a reference, so its null for an absent key must outlive the call.
const json& null_json() {
  static const json null_value;
  return null_value;
}

std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // The replace handler matters here: by default dump throws on invalid UTF-8, which would
      // hide the message being built. Dumping also adds the quotes and escapes control characters.
      return "string " + json(cut_for_message(v.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Returns the reason for a refusal, or nullopt when the number fits. For u16, 70000 gives "invalid
// value: integer `70000`, expected u16", while 80.0 is an invalid type because it is floating
// point.
std::optional<std::string> check_unsigned(const json& v, std::uint64_t max, const char* name) {
  const std::string expected = std::string("expected ") + name;
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return "invalid value: " + unexpected(v) + ", " + expected;
    return std::nullopt;
  }
  if (v.is_number_integer()) {  // parsed text keeps only negatives signed; built values may be either
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 would become 18446744073709551615, which equals the
    // u64 maximum and would pass.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return "invalid value: " + unexpected(v) + ", " + expected;
    return std::nullopt;
  }
  return "invalid type: " + unexpected(v) + ", " + expected;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// What a well-typed value may still not carry: a NUL in text that ends up as a C string (a path is
// cut at it, so the command would act on another file), or nesting deeper than the program reads.
std::optional<std::string> describe_refusal(const json& value, const ArgSpec& arg) {
  constexpr const char* kNul = "invalid value: a string holding a NUL character, expected a string without NUL characters";
  switch (arg.type) {
    case ArgType::Text:
      // get_ref throws on a value that is not a string, so describe_mismatch has to accept the
      // value first.
      if (!arg.nul_allowed && holds_nul(value.get_ref<const std::string&>())) return kNul;
      return std::nullopt;
    case ArgType::TextMap:  // environment variables: names and values are C strings
      for (const auto& [name, member] : value.items()) {
        if (holds_nul(name) || holds_nul(member.get_ref<const std::string&>())) return kNul;
      }
      return std::nullopt;
    case ArgType::Json:
      if (json_depth(value) > kMaxJsonDepth) return "invalid value: " + too_deep_text();
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// Reads straight from unchecked arguments, without a spec, and does not throw: a non-object, a
// missing key and a non-string all give nullopt.
std::optional<std::string> sent_text(const json& args, const std::string& key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Judges kind and range only; NUL characters and depth are left to describe_refusal.
std::optional<std::string> describe_mismatch(const json& value, ArgType type) {
  switch (type) {
    case ArgType::Json: return std::nullopt;
    case ArgType::Text:
      if (value.is_string()) return std::nullopt;
      return "invalid type: " + unexpected(value) + ", expected a string";
    case ArgType::U16: return check_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    // No unsigned value exceeds this maximum, so only negatives fail on range. A literal above it
    // is parsed as floating point and fails on type.
    case ArgType::U64: return check_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::TextMap:
      if (!value.is_object()) return "invalid type: " + unexpected(value) + ", expected a map";
      for (const auto& [name, member] : value.items()) {
        if (!member.is_string()) return "invalid type: " + unexpected(member) + ", expected a string";
      }
      return std::nullopt;
  }
  return std::nullopt;
}

CommandArgs CommandArgs::read(const CommandSpec& spec, const CommandPayload& payload) {
  CommandArgs args;
  for (const auto& arg : spec.args) {
    // Throws on every call, so the lines after a fail call can rely on its condition being false.
    auto fail = [&](const std::string& reason) {
      throw CommandError("invalid args `" + arg.key + "` for command `" + spec.name + "`: " + reason);
    };
    // Tested per argument, so a bytes payload fails on the first one, even an optional one, while
    // a command without arguments accepts it.
    if (payload.is_bytes) {
      fail("command " + spec.name + " expected a value for key " + arg.key +
           " but the IPC call used a bytes payload");
    }
    const json& object = payload.value;
    // A payload that is not an object counts as lacking every key. Members the spec does not name
    // are ignored.
    const bool present = object.is_object() && object.contains(arg.key);
    if (!present) {
      if (arg.optional) continue;
      fail("command " + spec.name + " missing required key " + arg.key);
    }
    const json& member = object.at(arg.key);
    // An optional null is skipped like an absent key. A required null goes on to the type check,
    // where only Json accepts it.
    if (arg.optional && member.is_null()) continue;
    if (auto reason = describe_mismatch(member, arg.type)) fail(*reason);
    if (auto reason = describe_refusal(member, arg)) fail(*reason);
    args.values_[arg.key] = member;
  }
  return args;
}

// For required keys: at throws when read stored nothing under the key.
std::string CommandArgs::text(const std::string& key) const { return values_.at(key).get<std::string>(); }

std::optional<std::string> CommandArgs::opt_text(const std::string& key) const {
  if (!has(key)) return std::nullopt;
  return values_.at(key).get<std::string>();
}

// get converts without a range check, so 65536 would turn into 0; the U16 check in read rules that
// out.
std::uint16_t CommandArgs::u16(const std::string& key) const { return values_.at(key).get<std::uint16_t>(); }

std::optional<std::uint16_t> CommandArgs::opt_u16(const std::string& key) const {
  if (!has(key)) return std::nullopt;
  return values_.at(key).get<std::uint16_t>();
}

std::uint64_t CommandArgs::u64(const std::string& key) const { return values_.at(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> CommandArgs::opt_u64(const std::string& key) const {
  if (!has(key)) return std::nullopt;
  return values_.at(key).get<std::uint64_t>();
}

std::optional<std::vector<std::pair<std::string, std::string>>> CommandArgs::opt_text_map(
    const std::string& key) const {
  // An absent map gives nullopt, whereas a sent {} gives an empty list.
  if (!has(key)) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, member] : values_.at(key).items()) pairs.emplace_back(name, member.get<std::string>());
  return pairs;
}

// The reference points into this object or to the shared null, so it must not be kept longer than
// the CommandArgs. An absent key and a stored null look the same here.
const json& CommandArgs::value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? null_json() : *it;
}

}  // namespace qm
