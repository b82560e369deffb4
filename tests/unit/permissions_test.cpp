/*
 * Checks which commands a page may call, as decided from its window, its address and the command's
 * name. The granted list is tested for order, duplicates and its count per facility, and the
 * address test separates the program's own pages from others. The admission table then combines
 * window, page and command, expecting either no refusal or one fixed message. The last test runs
 * the granted list itself through the admission check, so list and check cannot drift apart. The
 * checks share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/permissions.hpp"

namespace {

// The ten counts below add up to 109, the size of the whole list, so a granted name from any other
// facility would break one of the checks. Adding or removing a grant means changing both the total
// and its facility's count.
TEST(Permissions, GrantHoldsTheFacilityCommandsInByteOrder) {
  const auto& names = qm::granted_facility_commands();
  EXPECT_EQ(names.size(), 109u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Equal names stand side by side only in a sorted list, so this proves there are no duplicates
  // only together with the check above.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  // Count per facility: the default sets plus the commands granted one by one.
  const std::pair<std::string, std::size_t> per_facility[] = {
      {"app", 8},  {"dialog", 3},    {"event", 4}, {"image", 5},    {"menu", 22},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 8}, {"window", 38},
  };
  for (const auto& [facility, count] : per_facility) {
    const std::string prefix = "plugin:" + facility + "|";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The bar in the prefix ends the facility's name, so a longer name with the same
    // beginning is not counted.
    auto n = std::count_if(names.begin(), names.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    EXPECT_EQ(static_cast<std::size_t>(n), count) << facility;
  }
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& s) { return s.rfind("plugin:global-shortcut|", 0) == 0; }),
            0);
}

TEST(Permissions, PageClassification) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"quillmoor://localhost/", true},
      {"quillmoor://localhost/index.html", true},
      {"quillmoor://localhost", true},
      {"quillmoor://localhost/?q=1#x", true},
      {"quillmoor://localhost.example.com/", false},
      {"quillmoor://localhost:8080/", false},
      {"quillmoor://localhost@evil.example/", false},
      {"quillmoor://other/", false},
      {"QUILLMOOR://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"http://localhost/", false},
      {"https://example.com/quillmoor://localhost/", false},
      {"file:///tmp/page.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::is_local_page(c.uri), c.local) << c.uri;
}

// Names are compared exactly, so a capital letter or a trailing space is enough for a refusal.
// Facility commands need a grant for the window, while other names pass from a local page even if
// no such command exists.
TEST(Permissions, AdmissionTable) {
  struct Case {
    const char* window;
    bool local;
    const char* command;
    bool admitted;
  };
  const Case cases[] = {
      // The facility commands the front-end uses, from both windows.
      {"main", true, "plugin:window|minimize", true},
      {"main", true, "plugin:window|toggle_maximize", true},
      {"main", true, "plugin:window|close", true},
      {"main", true, "plugin:window|start_dragging", true},
      {"main", true, "plugin:window|internal_toggle_maximize", true},
      {"main", true, "plugin:webview|create_webview", true},
      {"main", true, "plugin:webview|set_webview_position", true},
      {"main", true, "plugin:webview|set_webview_size", true},
      {"main", true, "plugin:webview|webview_close", true},
      {"main", true, "plugin:event|listen", true},
      {"voice-overlay", true, "plugin:event|listen", true},
      {"voice-overlay", true, "plugin:event|unlisten", true},
      {"voice-overlay", true, "plugin:dialog|message", true},
      {"voice-overlay", true, "plugin:window|show", true},
      // The clipboard's text: the main window's own page alone.
      {"main", true, "plugin:clipboard-manager|read_text", true},
      {"voice-overlay", true, "plugin:clipboard-manager|read_text", false},
      {"main", false, "plugin:clipboard-manager|read_text", false},
      {"browser-1", true, "plugin:clipboard-manager|read_text", false},
      {"main", true, "plugin:clipboard-manager|write_text", false},
      {"main", true, "plugin:clipboard-manager|read_image", false},
      // Outside the grant.
      {"main", true, "plugin:window|set_size", false},
      {"main", true, "plugin:window|maximize", false},
      {"voice-overlay", true, "plugin:window|maximize", false},
      {"main", true, "plugin:webview|webview_hide", false},
      {"main", true, "plugin:webview|webview_show", false},
      {"main", true, "plugin:dialog|confirm", false},
      {"main", true, "plugin:global-shortcut|register", false},
      {"main", true, "plugin:window|Minimize", false},
      {"main", true, "plugin:window|minimize ", false},
      {"main", true, "plugin:", false},
      // Windows that the grant does not name.
      {"other", true, "plugin:window|minimize", false},
      {"Main", true, "plugin:window|minimize", false},
      {"", true, "plugin:event|listen", false},
      // A remote page gets nothing, whatever its window.
      {"main", false, "plugin:window|minimize", false},
      {"voice-overlay", false, "plugin:event|listen", false},
      {"main", false, "get_settings", false},
      {"main", false, "spawn_shell", false},
      {"main", false, "no_such_command", false},
      // The program's own commands pass from its own pages (an unknown name is the dispatcher's to refuse).
      {"main", true, "get_settings", true},
      {"voice-overlay", true, "spawn_shell", true},
      {"voice-overlay", true, "write_file", true},
      {"main", true, "no_such_command", true},
  };
  for (const auto& c : cases) {
    // An empty result means admitted; otherwise it holds the message for the caller.
    auto refusal = qm::admission_refusal(c.window, c.local, c.command);
    if (c.admitted) {
      EXPECT_FALSE(refusal.has_value()) << c.window << " " << c.local << " " << c.command;
    } else {
      // Must be fatal, because the next line reads the value, which an empty optional does not
      // have.
      ASSERT_TRUE(refusal.has_value()) << c.window << " " << c.local << " " << c.command;
      // The text is the same whatever the reason, so a remote page asking for get_settings reads
      // "Command get_settings not allowed by ACL", just as for an ungranted command.
      EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The clipboard read is admitted for main alone and so cannot be in this list: every name here
// must pass in voice-overlay too. A new grant meant for one window would fail this test if it were
// added to the list.
TEST(Permissions, EveryGrantedCommandPassesInBothWindowsOnly) {
  for (const auto& name : qm::granted_facility_commands()) {
    EXPECT_FALSE(qm::admission_refusal("main", true, name)) << name;
    EXPECT_FALSE(qm::admission_refusal("voice-overlay", true, name)) << name;
    EXPECT_TRUE(qm::admission_refusal("main", false, name)) << name;
    EXPECT_TRUE(qm::admission_refusal("browser-1", true, name)) << name;
  }
}

}  // namespace
