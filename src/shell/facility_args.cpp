/*
 * Turns the JSON arguments of facility commands into plain values and request structs, or throws a
 * CommandError that names the command and the argument at fault. The readers pass their arguments
 * through `read_top` for a check against a list of expected ones, and objects nested inside an
 * argument are then taken apart with `Fields`. Pixel values are rounded and clamped on the way to
 * `int`; placements keep their unit until the caller knows the window's scale factor. Nothing here
 * keeps state between calls.
 */
#include "shell/facility_args.hpp"

#include <algorithm>
#include <cmath>

#include "core/command_args.hpp"
#include "core/command_error.hpp"

namespace qm::shell {
namespace {

// X11 places windows with 16-bit coordinates and sizes; anything beyond would wrap.
constexpr double kMinCoordinate = -32768;
constexpr double kMaxCoordinate = 32767;

CommandArgs read_top(std::string_view command, std::vector<ArgSpec> args, const json& value) {
  const CommandSpec spec{std::string(command), std::move(args), RunKind::Sync, std::nullopt};
  return CommandArgs::read(spec, CommandPayload{value, false});
}

// Members of an object argument, with failures in the reader's wording for that argument.
class Fields {
 public:
  // Keeps a reference to the object, so the arguments it came from must outlive this reader.
  // Rejecting anything but an object here lets the members below look up names without checking
  // again.
  Fields(const json& object, std::string_view key, std::string_view command)
      : object_(object), key_(key), command_(command) {
    if (!object_.is_object()) fail("expected a map");
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw CommandError("invalid args `" + key_ + "` for command `" + command_ + "`: " + reason);
  }

  // A member that is present but null is returned like any other; the typed readers decide whether
  // it fits.
  const json& member(const std::string& name) const {
    if (!object_.contains(name)) fail("missing field `" + name + "`");
    return object_.at(name);
  }

  std::string text(const std::string& name) const {
    const json& v = member(name);
    if (auto reason = describe_mismatch(v, ArgType::Text)) fail("field `" + name + "`: " + *reason);
    return v.get<std::string>();
  }

  // Integers and fractions both pass. The finite check matters because a NaN would go through the
  // later clamp unchanged and has no meaningful rounding.
  double number(const std::string& name) const {
    const json& v = member(name);
    if (!v.is_number() || !std::isfinite(v.get<double>())) fail("field `" + name + "`: expected a number");
    return v.get<double>();
  }

  // Absent and null both read as false, but 0 or "false" is an error.
  bool flag(const std::string& name) const {
    if (!object_.contains(name) || object_.at(name).is_null()) return false;
    const json& v = object_.at(name);
    if (!v.is_boolean()) fail("field `" + name + "`: expected a boolean");
    return v.get<bool>();
  }

 private:
  const json& object_;
  std::string key_;
  std::string command_;
};

int clamp_coordinate(double value) {
  return static_cast<int>(std::lround(std::clamp(value, kMinCoordinate, kMaxCoordinate)));
}

// A zero, negative or tiny size becomes 1: 0.4 rounds to 0 and is then raised.
int clamp_extent(double value) { return std::max(1, clamp_coordinate(value)); }

// `key` is the top-level argument to blame, so a bad label inside `options` is reported against
// `options`.
std::string checked_label(std::string label, std::string_view key, std::string_view command) {
  if (!is_valid_name(label)) {
    throw CommandError("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                       "`: expected a name of letters, digits, `-`, `/`, `:` and `_`");
  }
  return label;
}

// Reads a value tagged with its unit: {"Logical": {"x": 10, "y": 20}} read with "x" and "y" gives
// `physical` false, `first` 10 and `second` 20. Exactly one tag is allowed, so an object with both
// units is refused.
Placement read_placement(const json& args, std::string_view command, const char* first, const char* second) {
  const CommandArgs top = read_top(command, {{"label", ArgType::Text}, {"value", ArgType::Json}}, args);
  const json& value = top.value("value");
  const Fields tagged(value, "value", command);
  const bool physical = value.contains("Physical");
  if (value.size() != 1 || (!physical && !value.contains("Logical"))) {
    tagged.fail("expected one of `Physical`, `Logical`");
  }
  // The size check above leaves a single member, so `begin()` is the tagged pair itself.
  const Fields pair(value.begin().value(), "value", command);
  return {top.text("label"), physical, pair.number(first), pair.number(second)};
}

}  // namespace

// Compares plain ASCII ranges, so the locale has no say. Empty needs its own test because `all_of`
// is true for an empty range.
bool is_valid_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string facility_unimplemented_text(std::string_view command) {
  return "Command " + std::string(command) + " is not implemented by this shell";
}

// Numbers here carry no unit tag and are taken as logical pixels. The URL is only read as text;
// `create_child_view` decides whether it may be loaded.
ChildViewRequest read_create_webview(const json& args) {
  constexpr std::string_view kCommand = "create_webview";
  const CommandArgs top = read_top(kCommand, {{"windowLabel", ArgType::Text}, {"options", ArgType::Json}}, args);
  const Fields options(top.value("options"), "options", kCommand);
  ChildViewRequest r;
  r.window_label = top.text("windowLabel");
  r.label = checked_label(options.text("label"), "options", kCommand);
  r.url = options.text("url");
  r.x = clamp_coordinate(options.number("x"));
  r.y = clamp_coordinate(options.number("y"));
  r.width = clamp_extent(options.number("width"));
  r.height = clamp_extent(options.number("height"));
  r.transparent = options.flag("transparent");
  r.focus = options.flag("focus");
  return r;
}

Placement read_webview_position(const json& args) {
  return read_placement(args, "set_webview_position", "x", "y");
}

Placement read_webview_size(const json& args) {
  return read_placement(args, "set_webview_size", "width", "height");
}

std::string read_webview_label(const json& args, std::string_view command) {
  return read_top(command, {{"label", ArgType::Text}}, args).text("label");
}

// Divides before rounding: physical 301 at scale 2 is 150.5, which gives 151. A scale below 1
// counts as 1, which also rules out dividing by zero.
int to_logical(double value, bool physical, int scale_factor) {
  return clamp_coordinate(physical ? value / std::max(1, scale_factor) : value);
}

// The minimum is applied after scaling, as a physical width of 1 at scale 4 would otherwise round
// to 0.
int to_logical_extent(double value, bool physical, int scale_factor) {
  return std::max(1, to_logical(value, physical, scale_factor));
}

std::string read_listen_event(const json& args) {
  return checked_label(read_top("listen", {{"event", ArgType::Text}}, args).text("event"), "event", "listen");
}

// The dereference relies on `read_top` refusing a missing `eventId`, which the spec does not mark
// as optional.
std::uint64_t read_unlisten_id(const json& args) {
  return *read_top("unlisten", {{"eventId", ArgType::U64}}, args).opt_u64("eventId");
}

EmitRequest read_emit(const json& args) {
  const CommandArgs top = read_top("emit", {{"event", ArgType::Text}, {"payload", ArgType::Json, true}}, args);
  return {checked_label(top.text("event"), "event", "emit"), top.value("payload")};
}

std::string read_message_text(const json& args) {
  return read_top("message", {{"message", ArgType::Text}}, args).text("message");
}

// An empty result makes a window command act on the sender's own window.
std::optional<std::string> read_window_label(const json& args, std::string_view command) {
  return read_top(command, {{"label", ArgType::Text, true}}, args).opt_text("label");
}

}  // namespace qm::shell
