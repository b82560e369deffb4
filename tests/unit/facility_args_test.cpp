/*
 * Feeds JSON arguments to the qm::shell reader functions and compares either the typed result or
 * the exact text of the qm::CommandError they throw. Failing reads go through error_of, which
 * turns the throw into a string, so tables can pair an input with its message. The create_webview
 * tests start from one valid request, create_args, and alter copies of it. Position and size
 * readers keep the unit beside the numbers, and to_logical and to_logical_extent do the later
 * conversion. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/command_error.hpp"
#include "shell/facility_args.hpp"

namespace {

using qm::json;
using namespace qm::shell;

// The error text of a reader call, or "" when it did not fail.
template <typename Read>
std::string error_of(Read read) {
  // Only CommandError is caught. Another exception type, such as one from the JSON library,
  // escapes to gtest and fails the test instead of passing for a reader's error.
  try {
    read();
  } catch (const qm::CommandError& e) {
    return e.what();
  }
  // No expected error in these tests is empty, so a read that wrongly succeeds shows up as a
  // mismatch.
  return "";
}

json create_args() {
  // The fraction in `x` exercises rounding, and `extra` is a key the reader has to tolerate. Each
  // call parses a fresh value, so a test can change its copy freely.
  return json::parse(R"({"windowLabel":"main","options":{"url":"http://127.0.0.1:5173/","x":10.6,"y":-20,
    "width":400,"height":300,"transparent":false,"focus":false,"label":"ovl-browser-1700000000000-0","extra":1}})");
}

TEST(FacilityArgs, CreateWebviewReadsTheBrowserPanelsRequest) {
  const ChildViewRequest r = read_create_webview(create_args());
  EXPECT_EQ(r.window_label, "main");
  EXPECT_EQ(r.label, "ovl-browser-1700000000000-0");
  EXPECT_EQ(r.url, "http://127.0.0.1:5173/");
  // 10.6 goes to the nearest integer, 11; truncation would give 10.
  EXPECT_EQ(r.x, 11);
  EXPECT_EQ(r.y, -20);
  EXPECT_EQ(r.width, 400);
  EXPECT_EQ(r.height, 300);
  EXPECT_FALSE(r.transparent);
  EXPECT_FALSE(r.focus);

  // Flags may be left out or null; sizes are at least 1; coordinates stay inside what X11 can place.
  json args = create_args();
  // Two ways of not giving a flag: the key is gone, or it is there and holds null. Both read as
  // false.
  args["options"].erase("transparent");
  args["options"]["focus"] = nullptr;
  args["options"]["width"] = 0;
  args["options"]["height"] = -5;
  args["options"]["x"] = 1e12;
  const ChildViewRequest clamped = read_create_webview(args);
  EXPECT_FALSE(clamped.transparent);
  EXPECT_FALSE(clamped.focus);
  EXPECT_EQ(clamped.width, 1);
  EXPECT_EQ(clamped.height, 1);
  // 1e12 is cut to the top of the signed 16-bit range. The bottom, -32768, is checked through
  // to_logical further down.
  EXPECT_EQ(clamped.x, 32767);
}

TEST(FacilityArgs, CreateWebviewErrors) {
  // Faults inside the options map carry this same prefix, with the field named after it. Only a
  // missing `windowLabel` is reported under another argument.
  const std::string options = "invalid args `options` for command `create_webview`: ";
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // Adds or replaces one key inside `options` and leaves the rest valid, so the error can only
  // come from that key.
  auto with = [](const char* key, json value) {
    json a = create_args();
    a["options"][key] = std::move(value);
    return a;
  };
  auto without = [](const char* key) {
    json a = create_args();
    a["options"].erase(key);
    return a;
  };
  // Erased by hand because `without` reaches only the keys inside `options`, and this one sits
  // beside it.
  json no_window = create_args();
  no_window.erase("windowLabel");
  // The last row also fixes the order of the checks: an array has neither key, yet the error names
  // `windowLabel`, so that one is looked up before `options`.
  const Case cases[] = {
      {"no options", json{{"windowLabel", "main"}},
       options + "command create_webview missing required key options"},
      {"no window", no_window,
       "invalid args `windowLabel` for command `create_webview`: command create_webview missing required key "
       "windowLabel"},
      {"options not a map", json{{"windowLabel", "main"}, {"options", "x"}}, options + "expected a map"},
      {"no url", without("url"), options + "missing field `url`"},
      {"url a number", with("url", 5), options + "field `url`: invalid type: integer `5`, expected a string"},
      {"no height", without("height"), options + "missing field `height`"},
      {"x text", with("x", "1"), options + "field `x`: expected a number"},
      {"focus text", with("focus", "yes"), options + "field `focus`: expected a boolean"},
      {"empty label", with("label", ""), options + "expected a name of letters, digits, `-`, `/`, `:` and `_`"},
      {"label with a space", with("label", "a b"),
       options + "expected a name of letters, digits, `-`, `/`, `:` and `_`"},
      {"not an object", json::array(), "invalid args `windowLabel` for command `create_webview`: command "
                                       "create_webview missing required key windowLabel"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_create_webview(c.args); }), c.error) << c.what;
}

TEST(FacilityArgs, PositionAndSizeTakeEitherUnit) {
  // For a position, `first` is x and `second` is y; for a size they are width and height.
  const Placement p = read_webview_position(json::parse(R"({"label":"v","value":{"Physical":{"x":-10000,"y":7}}})"));
  EXPECT_EQ(p.label, "v");
  EXPECT_TRUE(p.physical);
  EXPECT_EQ(p.first, -10000);
  EXPECT_EQ(p.second, 7);
  // 1.5 stays a fraction here, unlike `x` in create_webview. Turning it into whole logical pixels
  // needs the window's scale, which these arguments do not carry.
  const Placement s = read_webview_size(json::parse(R"({"label":"v","value":{"Logical":{"width":1.5,"height":2}}})"));
  EXPECT_FALSE(s.physical);
  EXPECT_EQ(s.first, 1.5);
  EXPECT_EQ(s.second, 2);

  const std::string position = "invalid args `value` for command `set_webview_position`: ";
  // Exactly one unit key is accepted: both together give the same error as an unknown one. JSON
  // true is not taken as the number 1, and a pair in an array does not replace the map.
  const std::pair<const char*, std::string> errors[] = {
      {R"({"value":{"Physical":{"x":1,"y":1}}})",
       "invalid args `label` for command `set_webview_position`: command set_webview_position missing required key "
       "label"},
      {R"({"label":"v"})", position + "command set_webview_position missing required key value"},
      {R"({"label":"v","value":null})", position + "expected a map"},
      {R"({"label":"v","value":{"Pixels":{"x":1,"y":1}}})", position + "expected one of `Physical`, `Logical`"},
      {R"({"label":"v","value":{"Physical":{"x":1,"y":1},"Logical":{"x":1,"y":1}}})",
       position + "expected one of `Physical`, `Logical`"},
      {R"({"label":"v","value":{"Physical":{"x":1}}})", position + "missing field `y`"},
      {R"({"label":"v","value":{"Physical":{"x":true,"y":1}}})", position + "field `x`: expected a number"},
      {R"({"label":"v","value":{"Physical":[1,2]}})", position + "expected a map"},
  };
  for (const auto& [args, error] : errors) {
    // The lambda captures `args`, a structured binding, which needs C++20.
    EXPECT_EQ(error_of([&] { read_webview_position(json::parse(args)); }), error) << args;
  }
  // A position's keys do not serve as a size. Width and height are both missing, and width is the
  // one reported.
  EXPECT_EQ(error_of([&] { read_webview_size(json::parse(R"({"label":"v","value":{"Physical":{"x":1,"y":1}}})")); }),
            "invalid args `value` for command `set_webview_size`: missing field `width`");
}

TEST(FacilityArgs, PhysicalPixelsBecomeLogicalOnesOfTheWindowsScale) {
  // The arguments are the value, whether it is physical, and the scale. Only a physical value is
  // divided, so 301 at scale 2 gives 150.5, while the logical 301 below stays as it is.
  EXPECT_EQ(to_logical(301, true, 2), 151);  // 150.5 rounds away from zero
  EXPECT_EQ(to_logical(-10000, true, 2), -5000);
  EXPECT_EQ(to_logical(301, false, 2), 301);
  EXPECT_EQ(to_logical(300, true, 0), 300);  // an unknown scale counts as 1
  // One third of a pixel rounds to 0, which is a valid coordinate but not a valid size, so
  // to_logical_extent raises the same input to 1.
  EXPECT_EQ(to_logical(1, true, 3), 0);
  EXPECT_EQ(to_logical_extent(1, true, 3), 1);
  EXPECT_EQ(to_logical_extent(-4, false, 1), 1);
  EXPECT_EQ(to_logical(-1e9, false, 1), -32768);
}

TEST(FacilityArgs, EventsDialogAndWindowLabels) {
  // Only the event name comes back; `target` and `handler` do not disturb the read.
  EXPECT_EQ(read_listen_event(json{{"event", "terminal-output"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}),
            "terminal-output");
  EXPECT_EQ(error_of([] { read_listen_event(json{{"event", "bad name!"}}); }),
            "invalid args `event` for command `listen`: expected a name of letters, digits, `-`, `/`, `:` and `_`");
  EXPECT_EQ(error_of([] { read_listen_event(json::object()); }),
            "invalid args `event` for command `listen`: command listen missing required key event");

  EXPECT_EQ(read_unlisten_id(json{{"event", "x"}, {"eventId", 42}}), 42u);
  // A fraction is the wrong type, while -1 is an integer outside the unsigned range, so the two
  // get different messages. Neither call passes `event`, and the error is still about `eventId`.
  EXPECT_EQ(error_of([] { read_unlisten_id(json{{"eventId", 1.5}}); }),
            "invalid args `eventId` for command `unlisten`: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(error_of([] { read_unlisten_id(json{{"eventId", -1}}); }),
            "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u64");

  const auto emitted = read_emit(json{{"event", "voice-overlay-state"}, {"payload", {{"active", true}}}});
  EXPECT_EQ(emitted.event, "voice-overlay-state");
  // The extra parentheses are needed: the preprocessor does not group by braces, so the comma
  // inside them would split the macro's argument.
  EXPECT_EQ(emitted.payload, (json{{"active", true}}));
  // A payload left out becomes JSON null instead of an error.
  EXPECT_EQ(read_emit(json{{"event", "ping"}}).payload, nullptr);
  EXPECT_EQ(error_of([] { read_emit(json{{"event", "bad name!"}, {"payload", 1}}); }),
            "invalid args `event` for command `emit`: expected a name of letters, digits, `-`, `/`, `:` and `_`");

  EXPECT_EQ(read_message_text(json{{"message", "Saved."}}), "Saved.");
  // Null is an error here, while read_window_label below treats null like a missing key.
  EXPECT_EQ(error_of([] { read_message_text(json{{"message", nullptr}}); }),
            "invalid args `message` for command `message`: invalid type: null, expected a string");

  // The second argument is the command's name, which appears in the error text, as `close` does
  // below. Without a label the result is nullopt, so picking a window is left to the caller.
  EXPECT_EQ(read_window_label(json{{"label", "main"}}, "minimize"), "main");
  EXPECT_EQ(read_window_label(json::object(), "minimize"), std::nullopt);
  EXPECT_EQ(read_window_label(json{{"label", nullptr}}, "minimize"), std::nullopt);
  EXPECT_EQ(error_of([] { read_window_label(json{{"label", 1}}, "close"); }),
            "invalid args `label` for command `close`: invalid type: integer `1`, expected a string");
}

TEST(FacilityArgs, NamesAndTheUnimplementedText) {
  for (const char* ok : {"main", "voice-overlay", "ovl-browser-1-0", "a/b:c_d", "Z9"}) EXPECT_TRUE(is_valid_name(ok)) << ok;
  // The whole string has to match, so one trailing newline spoils a name. Letters means ASCII
  // letters: `é` is refused, and so is the empty name.
  for (const char* bad : {"", "a b", "a.b", "é", "a\n"}) EXPECT_FALSE(is_valid_name(bad)) << bad;
  // The command's name is repeated as given, even with `|`, which is_valid_name would not accept.
  EXPECT_EQ(facility_unimplemented_text("plugin:app|version"),
            "Command plugin:app|version is not implemented by this shell");
}

}  // namespace
