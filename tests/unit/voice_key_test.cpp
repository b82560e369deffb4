// The push-to-talk key: the key thread's events through a recording handle, and the real key
// watcher in two quillmoor-ipc programs on a private Xvfb display driven by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voice/voice_key.hpp"
#include "support/ipc_child.hpp"
#include "support/private_session.hpp"
#include "support/test_app.hpp"

// After the test headers: Xlib's macros (None, Bool, Status) clash with theirs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace qm_test;
using namespace std::chrono_literals;

const json kPressed = {{"state", "Pressed"}, {"action", "submit"}};
const json kReleased = {{"state", "Released"}, {"action", "send"}};
const json kFailed = {{"state", "failed"}, {"action", "send"}};

std::vector<json> voice_payloads(const std::vector<Event>& events) {
  std::vector<json> found;
  for (const auto& e : events) {
    if (e.name == "global-voice-key") found.push_back(e.payload);
  }
  return found;
}

// A key watch that plays a fixed list of presses (true) and releases (false), then tells `done`.
qm::voice::KeyWatch playing(std::vector<bool> keys, std::shared_ptr<std::promise<void>> done, bool watched = true) {
  return [keys, done, watched](const std::function<void(bool)>& on_key) {
    for (bool down : keys) on_key(down);
    done->set_value();
    return watched;
  };
}

TEST(VoiceKeyThread, RaisesOneEventPerPressAndRelease) {
  struct Case {
    const char* name;
    std::vector<bool> keys;
    std::vector<json> expected;
  };
  const std::vector<Case> cases = {
      {"tap", {true, false}, {kPressed, kReleased}},
      {"held key repeats its press", {true, true, true, false}, {kPressed, kReleased}},
      {"release without a press", {false}, {}},
      {"two taps", {true, false, true, false}, {kPressed, kReleased, kPressed, kReleased}},
  };
  for (const auto& c : cases) {
    FakeHandle handle;
    auto done = std::make_shared<std::promise<void>>();
    auto played = done->get_future();
    qm::voice::start_voice_key_thread(handle, playing(c.keys, done));
    ASSERT_EQ(played.wait_for(kEventWait), std::future_status::ready) << c.name;
    EXPECT_EQ(voice_payloads(handle.events()), c.expected) << c.name;
    qm::voice::release_voice_app_handle(handle);
  }
}

TEST(VoiceKeyThread, UnwatchableKeyReportsFailedOnce) {
  FakeHandle handle;
  qm::voice::start_voice_key_thread(handle, playing({}, std::make_shared<std::promise<void>>(), false));
  ASSERT_TRUE(handle.wait_until([](const auto& events) { return !voice_payloads(events).empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(voice_payloads(handle.events()), std::vector<json>{kFailed});
  qm::voice::release_voice_app_handle(handle);
}

TEST(VoiceKeyThread, FirstHandleStaysAndAReleasedOneGetsNothing) {
  FakeHandle first;
  FakeHandle second;
  qm::voice::start_voice_key_thread(first, playing({}, std::make_shared<std::promise<void>>(), false));
  qm::voice::start_voice_key_thread(second, playing({}, std::make_shared<std::promise<void>>(), false));
  ASSERT_TRUE(first.wait_until([](const auto& events) { return voice_payloads(events).size() == 2; }));
  EXPECT_TRUE(voice_payloads(second.events()).empty());

  qm::voice::release_voice_app_handle(first);
  qm::voice::emit_voice_key_event("Pressed", "submit");
  EXPECT_EQ(voice_payloads(first.events()).size(), 2u);
}

// --- the real watcher on the display of with_xvfb.sh ---

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

std::vector<json> key_events(const std::vector<json>& lines) {
  std::vector<json> found;
  for (const auto& line : lines) {
    if (line.value("event", "") == "global-voice-key") found.push_back(line["payload"]);
  }
  return found;
}

// A program's key events: read until `expected` have come (or the wait for them is over), and
// then for a moment more, so that an extra event shows too.
std::vector<json> events_of(IpcChild& program, std::size_t expected) {
  std::vector<json> found;
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (found.size() < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto line = program.next_line(left);
    if (!line) break;
    for (auto& event : key_events({*line})) found.push_back(std::move(event));
  }
  for (auto& event : key_events(program.lines_within(700ms))) found.push_back(std::move(event));
  return found;
}

// A program whose key thread is watching: taps until the first press shows, then drains the
// tap's release.
void wait_until_watching(IpcChild& program) {
  for (const auto until = std::chrono::steady_clock::now() + kAnswerWait; std::chrono::steady_clock::now() < until;) {
    xdotool("key backslash");
    auto lines = program.lines_within(200ms);
    if (key_events(lines).empty()) continue;
    if (key_events(lines).size() < 2) program.lines_within(500ms);
    return;
  }
  FAIL() << "the key thread never reported the key";
}

class VoiceKeyOnDisplay : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env_text("DISPLAY").empty()) << "run under with_xvfb.sh";
    wait_until_watching(first);
    wait_until_watching(second);
    // The second program's warm-up taps reached the first one too, and a tap of either may have
    // been seen late: both are drained until they stay quiet.
    for (IpcChild* program : {&first, &second}) {
      while (!program->lines_within(500ms).empty()) {
      }
    }
  }

  IpcChild first;
  // Each program has a data folder of its own: one folder runs one program.
  qm_test::TempDir second_data{"qm-voice-second"};
  IpcChild second{{}, {{"XDG_DATA_HOME", second_data.str()}}};
};

TEST_F(VoiceKeyOnDisplay, EveryProgramSeesOnePressAndOneReleasePerGesture) {
  const std::vector<json> tap = {kPressed, kReleased};
  const std::vector<std::pair<std::string, std::vector<json>>> gestures = {
      {"key backslash", tap},
      {"keydown backslash && sleep 1 && xdotool keyup backslash", tap},
      // Modifiers do not change the key: Alt (a system key) and Shift (the bar on a US layout).
      {"key alt+backslash", tap},
      {"key shift+backslash", tap},
      {"keyup backslash", {}},
      {"key a", {}},
      {"key slash", {}},
  };
  for (const auto& [gesture, expected] : gestures) {
    xdotool(gesture);
    EXPECT_EQ(events_of(first, expected.size()), expected) << gesture;
    EXPECT_EQ(events_of(second, expected.size()), expected) << gesture;
  }
}

// A mapped window of another client on the test display.
struct OtherClient {
  Display* display = XOpenDisplay(nullptr);
  Window window = 0;
  OtherClient() {
    if (!display) return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent e;;) {
      XNextEvent(display, &e);
      if (e.type == MapNotify) break;
    }
  }
  ~OtherClient() {
    if (display) XCloseDisplay(display);
  }
};

TEST_F(VoiceKeyOnDisplay, FocusedClientStillReceivesTheCharacter) {
  OtherClient client;
  Display* display = client.display;
  ASSERT_NE(display, nullptr);
  XSetInputFocus(display, client.window, RevertToParent, CurrentTime);
  XSync(display, False);

  xdotool("key backslash");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  KeySym typed = NoSymbol;
  while (typed == NoSymbol && std::chrono::steady_clock::now() < deadline) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == KeyPress) typed = XLookupKeysym(&e.xkey, 0);
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(typed, static_cast<KeySym>(XK_backslash));
  EXPECT_EQ(events_of(first, 2), (std::vector<json>{kPressed, kReleased}));
}

TEST_F(VoiceKeyOnDisplay, PressesAndReleasesAreSeenWhileAnotherClientGrabsTheKeyboard) {
  OtherClient client;
  ASSERT_NE(client.display, nullptr);
  const auto grab = [&] {
    ASSERT_EQ(XGrabKeyboard(client.display, client.window, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(client.display, False);
  };
  const auto ungrab = [&] {
    XUngrabKeyboard(client.display, CurrentTime);
    XSync(client.display, False);
  };
  const std::vector<json> tap = {kPressed, kReleased};

  grab();
  xdotool("key backslash");
  EXPECT_EQ(events_of(first, tap.size()), tap) << "a tap during the grab";
  ungrab();

  xdotool("keydown backslash");
  grab();
  xdotool("keyup backslash");
  EXPECT_EQ(events_of(first, tap.size()), tap) << "a release during the grab";
  ungrab();
  xdotool("key backslash");
  EXPECT_EQ(events_of(first, tap.size()), tap) << "the next tap after the grab";
}

// Gives keys other symbols, as a change of layout does, and puts them back when it goes.
class KeySymbols {
 public:
  explicit KeySymbols(Display* display) : display_(display) {}
  ~KeySymbols() {
    for (auto& [code, symbols] : saved_) set(code, symbols);
  }
  void change(KeyCode code, std::vector<KeySym> symbols) {
    if (!saved_.count(code)) {
      int per_key = 0;
      KeySym* old = XGetKeyboardMapping(display_, code, 1, &per_key);
      saved_[code] = std::vector<KeySym>(old, old + per_key);
      XFree(old);
    }
    set(code, std::move(symbols));
  }

 private:
  void set(KeyCode code, std::vector<KeySym> symbols) {
    XChangeKeyboardMapping(display_, code, static_cast<int>(symbols.size()), symbols.data(), 1);
    XSync(display_, False);
  }
  Display* display_;
  std::map<KeyCode, std::vector<KeySym>> saved_;
};

// A press and release of the key with this code, whatever it gives.
void tap_code(Display* display, KeyCode code) {
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XSync(display, False);
}

TEST_F(VoiceKeyOnDisplay, TheKeyIsTheOneThatGivesBackslashOnTheCurrentLayout) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode us_backslash = XKeysymToKeycode(display, XK_backslash);
  const KeyCode beside_shift = 94;  // the key between the left Shift and Z on a 105-key keyboard
  const KeyCode eszett_place = 20;  // "-" on a US layout, "ß" on a German one
  const std::vector<json> tap = {kPressed, kReleased};
  {
    KeySymbols layout(display);
    // German: "\" needs AltGr on the "ß" key, so no key gives it unmodified: "ß" ("?" with
    // Shift) and "#" in the US backslash place raise nothing.
    layout.change(eszett_place, {XK_ssharp, XK_question});
    layout.change(us_backslash, {XK_numbersign, XK_apostrophe});
    for (KeyCode code : {eszett_place, us_backslash}) {
      tap_code(display, code);
      EXPECT_EQ(events_of(first, 0), std::vector<json>{}) << "German, key " << int(code);
    }
    // British: the key beside the left Shift gives "\", the US backslash place "#".
    layout.change(us_backslash, {XK_numbersign, XK_asciitilde});
    layout.change(beside_shift, {XK_backslash, XK_bar});
    tap_code(display, beside_shift);
    EXPECT_EQ(events_of(first, tap.size()), tap) << "British, the key beside Shift";
    EXPECT_EQ(events_of(second, tap.size()), tap) << "British, the key beside Shift";
    tap_code(display, us_backslash);
    EXPECT_EQ(events_of(first, 0), std::vector<json>{}) << "British, the US backslash place";
  }
  // Back on the US layout.
  tap_code(display, us_backslash);
  EXPECT_EQ(events_of(first, tap.size()), tap);
  tap_code(display, beside_shift);
  EXPECT_EQ(events_of(first, 0), std::vector<json>{});
  XCloseDisplay(display);
}

TEST(VoiceKeyWithoutDisplay, ReportsFailedOnce) {
  for (const char* display : {"", ":9999"}) {
    ScopedEnv env("DISPLAY", display);
    IpcChild program(*display ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY"});
    EXPECT_EQ(events_of(program, 1), std::vector<json>{kFailed}) << "DISPLAY=" << display;
  }
}

}  // namespace
