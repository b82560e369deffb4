// Pacing of pane output by the page's acknowledgements: the window's bookkeeping, and real
// panes whose terminal stops being read while their output waits for the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/task_runtime.hpp"
#include "support/test_app.hpp"
#include "terminal/output_flow.hpp"
#include "terminal/terminal_commands.hpp"
#include "terminal/terminal_manager.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;
using qm::terminal::FlowWindow;

// Between the two marks the window keeps whatever state it had: it pauses strictly above 100 and
// resumes strictly below 40. So 51 and 60 stay paused on the way down from 101, while 69 reads on
// because the count has been at 39 just before.
TEST(FlowWindow, PausesAboveHighAndResumesOnlyBelowLow) {
  enum class Kind { Sent, Acknowledged, Cleared };
  struct Step {
    const char* what;
    Kind kind;
    std::size_t units;
    bool paused;
    // The count expected after the step. It stops at zero: acknowledging 500 with 69 outstanding
    // leaves 0, not a wrapped unsigned number.
    std::size_t unacknowledged;
  };
  using enum Kind;
  // High mark 100, low mark 40.
  const std::vector<Step> steps = {
      {"up to the high mark reads on", Sent, 100, false, 100},
      {"past it pauses", Sent, 1, true, 101},
      {"between the marks stays paused", Acknowledged, 50, true, 51},
      {"more output while paused counts", Sent, 9, true, 60},
      {"at the low mark still paused", Acknowledged, 20, true, 40},
      {"under it resumes", Acknowledged, 1, false, 39},
      {"back between the marks reads on", Sent, 30, false, 69},
      {"more acknowledged than sent counts as all", Acknowledged, 500, false, 0},
      {"a fresh burst pauses again", Sent, 150, true, 150},
      {"a new page clears the count and resumes", Cleared, 0, false, 0},
      {"and counts from nothing", Sent, 60, false, 60},
  };
  // One window goes through all the rows, so each row starts from the count and state the previous
  // one left. Inserting or moving a row changes what the later ones must expect.
  FlowWindow window(100, 40);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.kind == Sent) window.sent(step.units);
    else if (step.kind == Acknowledged) window.acknowledged(step.units);
    else window.clear();
    EXPECT_EQ(window.paused(), step.paused);
    EXPECT_EQ(window.unacknowledged(), step.unacknowledged);
  }
}

// Two- and three-byte UTF-8 characters are one UTF-16 unit, four-byte ones are a surrogate pair
// and count 2. The last row is 1 + 2 + 1 + 1 = 5; its literal is split before the b, which is a
// hex digit and would otherwise join the escape in front of it.
TEST(FlowWindow, Utf16LengthIsThePageStringLength) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0}, {"abc\r\n", 5}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xEF\xBF\xBD", 1},
      {"\xF0\x9F\x98\x80", 2}, {"a\xF0\x9F\x98\x80" "b\xC3\xA9", 5},
  };
  for (const auto& [text, units] : cases) EXPECT_EQ(qm::terminal::utf16_length(text), units) << text;
}

// The UTF-16 length plus kLineFeedUnits for each line feed. A carriage return alone gets no extra
// weight: a four-byte character and a \r give 2 + 1 = 3.
TEST(FlowWindow, OutputUnitsWeighLineFeedsLikeTheEmulatorsWork) {
  constexpr std::size_t lf = qm::terminal::kLineFeedUnits;
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0}, {"abc", 3}, {"y\r\n", 3 + lf}, {"\n\n", 2 + 2 * lf}, {"\xC3\xA9\n", 2 + lf},
      {"\xF0\x9F\x98\x80\r", 3},
  };
  for (const auto& [text, units] : cases) EXPECT_EQ(qm::terminal::output_units(text), units) << text;
}

// Counts the whole event list anew on each call, so the result is a total since the pane's first
// output, not the growth since the last call. A given text is appended to in event order and is
// not cleared first.
std::size_t output_units(const std::vector<Event>& events, const std::string& pane, std::string* text = nullptr) {
  std::size_t units = 0;
  for (const auto& e : events) {
    if (e.name != "terminal-output" || e.payload["paneId"] != pane) continue;
    const auto& data = e.payload["data"].get_ref<const std::string&>();
    units += qm::terminal::output_units(data);
    if (text) *text += data;
  }
  return units;
}

// Panes of the windowed program: output waits for acknowledgements.
class PacedTerminalTest : public ::testing::Test {
 protected:
  // Has to exceed the high mark plus whatever is already on its way, or the flood would reach its
  // end marker without being held.
  static constexpr std::size_t kFloodBytes = 4'000'000;

  void SetUp() override {
    manager_.set_output_pacing(true);
    qm::terminal::register_terminal_commands(dispatcher_, manager_, handle_);
  }
  // Work still running in the runtime must finish before the members it may use are destroyed,
  // beginning with dispatcher_, the last one declared.
  void TearDown() override { runtime_.wait_idle(); }

  json call_ok(const std::string& name, json args) {
    auto r = call(dispatcher_, name, std::move(args), kEventWait);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }

  // Answers the process number that acknowledgements and status waits need to tell one process of
  // a pane from its successor. A respawned pane has several running events, so the loop goes on to
  // the last; 0 means there was none.
  std::uint64_t spawn(const std::string& pane, const std::string& shell) {
    call_ok("spawn_shell", {{"paneId", pane}, {"cwd", dir_.str()}, {"shell", shell}});
    std::uint64_t number = 0;  // the latest "running" of the pane: raised before the call answers
    for (const auto& e : handle_.events()) {
      if (e.name == "terminal-status" && e.payload["paneId"] == pane && e.payload["status"] == "running") {
        number = e.payload["processId"].get<std::uint64_t>();
      }
    }
    EXPECT_NE(number, 0u) << "no running event for " << pane;
    return number;
  }

  // A pane whose program prints kFloodBytes, then the end marker, then waits.
  std::uint64_t spawn_flood(const std::string& pane) {
    const auto script = dir_.path() / "flood.sh";
    // The zero bytes become x, so every flood byte is one unit and no line feed adds weight. The
    // exec'd sleep keeps the process alive after the marker, so an ending seen by a test was
    // caused by the test. The temporary stream closes with this statement, before the script is
    // started.
    std::ofstream(script) << "#!/bin/sh\nhead -c " << kFloodBytes
                          << " /dev/zero | tr '\\0' x\necho FLOOD-END\nexec sleep 1000\n";
    fs::permissions(script, fs::perms::owner_all);
    return spawn(pane, script.string());
  }

  void acknowledge(const std::string& pane, std::uint64_t number, std::size_t units) {
    call_ok("ack_terminal_output", {{"paneId", pane}, {"processId", number}, {"chars", units}});
  }

  // Waits until the pane's output has stopped growing for a while; answers its units.
  std::size_t units_once_still(const std::string& pane) {
    // Polls every 20 ms and takes more than 300 ms without growth as stillness. Silence before the
    // first output counts as well, so a test that needs the hold itself waits for the high mark
    // first.
    std::size_t last = output_units(handle_.events(), pane);
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      const std::size_t now = output_units(handle_.events(), pane);
      if (now != last) {
        last = now;
        still_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still_since > 300ms) {
        return now;
      }
    }
    ADD_FAILURE() << pane << " never stopped";
    return last;
  }

  static bool has_output(const std::vector<Event>& events, const std::string& pane, const std::string& needle) {
    std::string text;
    // The pieces are joined before the search because the needle may be split across two events.
    output_units(events, pane, &text);
    return text.find(needle) != std::string::npos;
  }
  bool has_output(const std::string& pane, const std::string& needle) {
    return has_output(handle_.events(), pane, needle);
  }
  bool wait_output(const std::string& pane, const std::string& needle) {
    return handle_.wait_until([&](const std::vector<Event>& ev) { return has_output(ev, pane, needle); });
  }

  bool wait_status(const std::string& pane, const std::string& status, std::uint64_t number) {
    // Looks through all events so far, so a status raised before this call is found too. The
    // process number keeps an earlier or later process of the same pane from matching.
    return handle_.wait_until([&](const std::vector<Event>& ev) {
      for (const auto& e : ev) {
        if (e.name == "terminal-status" && e.payload["paneId"] == pane && e.payload["status"] == status &&
            e.payload["processId"] == number) {
          return true;
        }
      }
      return false;
    });
  }

  // The order of these members matters: dispatcher_ is built on runtime_, and destruction runs
  // backwards, so the shell setting and the temporary folder outlast the manager.
  ScopedEnv shell_{"SHELL", "/bin/sh"};
  TempDir dir_{"qm-flow"};
  FakeHandle handle_;
  qm::terminal::TerminalManager manager_;
  qm::TaskRuntime runtime_;
  qm::Dispatcher dispatcher_{runtime_};
};

TEST_F(PacedTerminalTest, UnacknowledgedPaneStopsAndResumesWhenAcknowledged) {
  const auto flood = spawn_flood("flood");
  // Past the high mark first, so that a busy machine's pause in the flood is not taken for the hold.
  ASSERT_TRUE(handle_.wait_until(
      [](const std::vector<Event>& ev) { return output_units(ev, "flood") > qm::terminal::kUnacknowledgedHigh; }));
  const std::size_t held = units_once_still("flood");
  // The high mark, then at most what was already on its way (the reader's queue and one flush).
  EXPECT_GT(held, qm::terminal::kUnacknowledgedHigh);
  EXPECT_LT(held, qm::terminal::kUnacknowledgedHigh + 1024 * 1024);
  EXPECT_FALSE(has_output("flood", "FLOOD-END"));

  // Another pane reads and types on meanwhile.
  spawn("live", "/bin/sh");
  // The terminal echoes the typed line, so the needle must be something that only running it can
  // print: 20Z comes from the arithmetic and is not in the input.
  call_ok("write_to_process", {{"paneId", "live"}, {"input", "echo $((4*5))Z\r"}});
  EXPECT_TRUE(wait_output("live", "20Z"));

  // An acknowledgement of another process of the pane, or of another pane, changes nothing.
  acknowledge("flood", flood + 100, held);
  // Here the number belongs to the flood but the pane does not, so the pair matches no process.
  // The count must then stay exactly at held through another still period.
  acknowledge("live", flood, held);
  EXPECT_EQ(units_once_still("flood"), held);

  // Acknowledging as the page draws lets the program run to its end.
  std::size_t acknowledged = 0;
  const auto deadline = std::chrono::steady_clock::now() + 4 * kEventWait;
  while (!has_output("flood", "FLOOD-END") && std::chrono::steady_clock::now() < deadline) {
    const std::size_t seen = output_units(handle_.events(), "flood");
    if (seen > acknowledged) {
      // Sends only the difference, since the total covers everything seen so far: totals of 300000
      // and then 450000 are acknowledged as 300000 and 150000.
      acknowledge("flood", flood, seen - acknowledged);
      acknowledged = seen;
    }
    // The result is ignored on purpose; the short limit only brings the loop back to check the end
    // marker and the deadline.
    handle_.wait_until([&](const std::vector<Event>& ev) { return output_units(ev, "flood") > acknowledged; }, 200ms);
  }
  EXPECT_TRUE(has_output("flood", "FLOOD-END"));
  EXPECT_GE(output_units(handle_.events(), "flood"), kFloodBytes);
}

// A reloaded page never acknowledges what its predecessor was sent: clearing the counts lets a
// held pane read on, and it is paced again from nothing.
TEST_F(PacedTerminalTest, ClearedCountsLetAHeldPaneReadOn) {
  spawn_flood("held");
  ASSERT_TRUE(handle_.wait_until(
      [](const std::vector<Event>& ev) { return output_units(ev, "held") > qm::terminal::kUnacknowledgedHigh; }));
  const std::size_t held = units_once_still("held");
  EXPECT_FALSE(has_output("held", "FLOOD-END"));

  manager_.clear_output_flow();
  const std::size_t again = units_once_still("held");
  // The new total still contains held, so both bounds measure growth after the clearing: enough to
  // show that reading resumed, and limited because the count starts again from zero.
  EXPECT_GT(again, held + qm::terminal::kUnacknowledgedHigh / 2);
  EXPECT_LT(again, held + 2 * qm::terminal::kUnacknowledgedHigh + 1024 * 1024);
}

TEST_F(PacedTerminalTest, KilledOrReplacedWhileHeldStillEnds) {
  for (const bool respawn : {false, true}) {
    SCOPED_TRACE(respawn ? "respawned" : "killed");
    // A name for each round, so that events of the first pane cannot satisfy the waits of the
    // second.
    const std::string pane = respawn ? "again" : "gone";
    const auto flood = spawn_flood(pane);
    units_once_still(pane);
    if (respawn) {
      const auto next = spawn(pane, "/bin/sh");
      EXPECT_NE(next, flood);
      call_ok("write_to_process", {{"paneId", pane}, {"input", "echo NEW$((1+1))\r"}});
      EXPECT_TRUE(wait_output(pane, "NEW2"));
    } else {
      call_ok("kill_process", {{"paneId", pane}});
    }
    // Either ending will do, but it must carry the flood's number: the replacement shell raises
    // events under the same pane name.
    EXPECT_TRUE(wait_status(pane, "exited", flood) || wait_status(pane, "failed", flood));
  }
}

}  // namespace
