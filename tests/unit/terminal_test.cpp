// Terminal panes through the dispatcher, with real shells and a handle that records events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "platform/child_environment.hpp"
#include "platform/run_captured.hpp"
#include "support/test_app.hpp"
#include "terminal/terminal_commands.hpp"
#include "terminal/output_flow.hpp"
#include "terminal/pane_history.hpp"
#include "terminal/pane_output.hpp"
#include "terminal/terminal_manager.hpp"
#include "terminal/utf8_stream.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

std::string output_of(const std::vector<Event>& events, const std::string& pane) {
  std::string text;
  for (const auto& e : events) {
    if (e.name == "terminal-output" && e.payload["paneId"] == pane) text += e.payload["data"].get<std::string>();
  }
  return text;
}

std::vector<json> statuses_of(const std::vector<Event>& events, const std::string& pane) {
  std::vector<json> found;
  for (const auto& e : events) {
    if (e.name == "terminal-status" && e.payload["paneId"] == pane) found.push_back(e.payload);
  }
  return found;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A program's process has gone once it has no /proc entry: a zombie still has one.
bool wait_gone(long pid) {
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Dead: gone, or a zombie that its parent (not us) has yet to reap.
bool wait_dead(long pid) {
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (!stat || paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { qm::terminal::register_terminal_commands(dispatcher_, manager_, handle_); }
  void TearDown() override { runtime_.wait_idle(); }

  qm::CommandResult call(const std::string& name, json args = json::object()) {
    return qm_test::call(dispatcher_, name, std::move(args), kEventWait);
  }

  void expect_null(const std::string& name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_TRUE(r.value.is_null()) << name << ": " << r.value.dump();
  }

  // Spawns and answers the new process number from its "running" event.
  std::uint64_t spawn(const std::string& pane, json extra = json::object()) {
    const std::size_t before = statuses_of(handle_.events(), pane).size();
    json args = {{"paneId", pane}, {"cwd", cwd_}, {"shell", "/bin/sh"}};
    args.update(extra);
    auto r = call("spawn_shell", args);
    EXPECT_TRUE(r.ok) << r.error;
    // The new process's "running" is raised before the call answers; an earlier process's end
    // event may stand beside it.
    auto statuses = statuses_of(handle_.events(), pane);
    for (std::size_t i = before; i < statuses.size(); ++i) {
      if (statuses[i]["status"] == "running") return statuses[i]["processId"].get<std::uint64_t>();
    }
    ADD_FAILURE() << "no running event for " << pane;
    return 0;
  }

  void type(const std::string& pane, const std::string& input) {
    expect_null("write_to_process", {{"paneId", pane}, {"input", input}});
  }

  bool wait_output(const std::string& pane, const std::string& needle) {
    return handle_.wait_until([&](const std::vector<Event>& ev) { return output_of(ev, pane).find(needle) != std::string::npos; });
  }

  bool wait_status(const std::string& pane, const std::string& status, std::uint64_t number) {
    return handle_.wait_until([&](const std::vector<Event>& ev) {
      for (const auto& s : statuses_of(ev, pane)) {
        if (s["status"] == status && s["processId"] == number) return true;
      }
      return false;
    });
  }

  // The operating system's pid of the pane's shell, as the shell itself reports it.
  long shell_pid(const std::string& pane) {
    type(pane, "echo PID:$$:\r");
    const std::regex pid_line("PID:([0-9]+):");
    std::smatch m;
    std::string text;
    handle_.wait_until([&](const std::vector<Event>& ev) {
      text = output_of(ev, pane);
      return std::regex_search(text, m, pid_line);
    });
    if (m.empty()) {
      ADD_FAILURE() << "no pid from " << pane;
      return -1;
    }
    return std::stol(m[1].str());
  }

  // The pid a command printed as HELD:pid:.
  long held_pid(const std::string& pane) {
    const std::regex held_line("HELD:([0-9]+):");
    std::smatch m;
    std::string text;
    if (!handle_.wait_until([&](const std::vector<Event>& ev) {
          text = output_of(ev, pane);
          return std::regex_search(text, m, held_line);
        })) {
      ADD_FAILURE() << "no HELD line from " << pane << ": " << text;
      return -1;
    }
    return std::stol(m[1].str());
  }

  std::string write_script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  ScopedEnv shell_{"SHELL", "/bin/sh"};
  TempDir folder_{"qm-terminal"};
  const fs::path dir_ = folder_.path();
  std::string cwd_ = dir_.string();
  FakeHandle handle_;
  qm::terminal::TerminalManager manager_;
  qm::TaskRuntime runtime_;
  qm::Dispatcher dispatcher_{runtime_};
};

TEST_F(TerminalTest, SpawnRunsTypedInputAndReportsInPayloadOrder) {
  const auto number = spawn("p1");
  type("p1", "echo $((6*7))\r");
  ASSERT_TRUE(wait_output("p1", "42"));

  const auto events = handle_.events();
  const auto running = statuses_of(events, "p1").front();
  EXPECT_EQ(keys_of(running), (std::vector<std::string>{"paneId", "processId", "status", "message", "cols", "rows"}));
  EXPECT_TRUE(running["message"].is_null());
  bool saw_output = false;
  for (const auto& e : events) {
    if (e.name != "terminal-output") continue;
    saw_output = true;
    EXPECT_EQ(keys_of(e.payload), (std::vector<std::string>{"paneId", "data", "processId", "outputEnd"}));
    EXPECT_EQ(e.payload["processId"], number);
  }
  EXPECT_TRUE(saw_output);
  // "running" comes before the process's output.
  EXPECT_EQ(events.front().name, "terminal-status");
}

TEST_F(TerminalTest, SizeDefaultsAndResizeAreSeenByStty) {
  struct Case {
    json size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {json::object(), "32 120"},
      {{{"cols", 0}, {"rows", 0}}, "32 120"},
      {{{"cols", 100}}, "32 100"},
      {{{"cols", 90}, {"rows", 20}}, "20 90"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string pane = "size" + std::to_string(i++);
    spawn(pane, c.size);
    type(pane, "stty size\r");
    EXPECT_TRUE(wait_output(pane, c.expected + "\r\n")) << c.size.dump();
  }

  expect_null("resize_terminal", {{"paneId", "size0"}, {"cols", 100}, {"rows", 40}});
  type("size0", "stty size\r");
  EXPECT_TRUE(wait_output("size0", "40 100\r\n"));
}

TEST_F(TerminalTest, KillEndsWithExitedAndTheOldNumber) {
  const auto number = spawn("k");
  const long pid = shell_pid("k");
  expect_null("kill_process", {{"paneId", "k"}});
  ASSERT_TRUE(wait_status("k", "exited", number));
  EXPECT_TRUE(statuses_of(handle_.events(), "k").back()["message"].is_null());
  EXPECT_TRUE(wait_gone(pid));

  auto write = call("write_to_process", {{"paneId", "k"}, {"input", "x"}});
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, "No process for pane");
  expect_null("kill_process", {{"paneId", "k"}});
  expect_null("get_cwd", {{"paneId", "k"}});
}

TEST_F(TerminalTest, KillEndsBackgroundJobsOfThePane) {
  spawn("bg");
  // A job that ignores hang-ups and keeps the terminal open would keep the pane's output alive.
  type("bg", "trap '' HUP; sleep 1000 & echo JOB:$!:\r");
  std::smatch m;
  std::string text;
  const std::regex job_line("JOB:([0-9]+):");
  ASSERT_TRUE(handle_.wait_until([&](const std::vector<Event>& ev) {
    text = output_of(ev, "bg");
    return std::regex_search(text, m, job_line);
  }));
  const long job = std::stol(m[1].str());
  const auto number = statuses_of(handle_.events(), "bg").back()["processId"].get<std::uint64_t>();
  expect_null("kill_process", {{"paneId", "bg"}});
  // The job held the terminal open: the end of output shows that it was ended too.
  EXPECT_TRUE(wait_status("bg", "exited", number));
  EXPECT_TRUE(wait_dead(job));
}

// A session of its own, so that neither the pane's process group nor its session reaches it.
struct EscapedChild {
  const char* what;
  std::string command;  // prints HELD:pid: and keeps running
};

const std::vector<EscapedChild>& escaped_children() {
  static const std::vector<EscapedChild> cases = {
      {"keeps the terminal as its input and output",
       "setsid sh -c 'echo HELD:$$:; exec sleep 1000'"},
      {"also takes it as its controlling terminal",
       "setsid -c sh -c 'echo HELD:$$:; exec sleep 1000'"},
      {"has it only as its controlling terminal and ignores hang-ups",
       "setsid -c sh -c 'trap \"\" HUP; echo HELD:$$:; exec sleep 1000 </dev/null >/dev/null 2>&1'"},
  };
  return cases;
}

std::string session_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state, ppid, pgrp, sid;
  fields >> state >> ppid >> pgrp >> sid;
  return sid;
}

TEST_F(TerminalTest, KillOrRespawnEndsProcessesInANewSessionThatHoldTheTerminal) {
  int i = 0;
  for (const bool respawn : {false, true}) {
    for (const auto& c : escaped_children()) {
      SCOPED_TRACE(std::string(respawn ? "respawned: " : "killed: ") + c.what);
      const std::string pane = "sid" + std::to_string(i++);
      const auto number = spawn(pane);
      const long shell = shell_pid(pane);
      type(pane, c.command + "\r");
      const long held = held_pid(pane);
      ASSERT_GT(held, 0);
      ASSERT_NE(session_of(held), session_of(shell));
      if (respawn) {
        spawn(pane);
      } else {
        expect_null("kill_process", {{"paneId", pane}});
      }
      EXPECT_TRUE(wait_status(pane, "exited", number));
      EXPECT_TRUE(wait_dead(held));
    }
  }
}

TEST_F(TerminalTest, EndingEveryPaneEndsProcessesInANewSessionThatHoldTheTerminal) {
  std::vector<long> held;
  int i = 0;
  for (const auto& c : escaped_children()) {
    const std::string pane = "end" + std::to_string(i++);
    spawn(pane);
    type(pane, c.command + "\r");
    held.push_back(held_pid(pane));
  }
  manager_.end_all();
  for (std::size_t k = 0; k < held.size(); ++k) {
    EXPECT_GT(held[k], 0) << escaped_children()[k].what;
    EXPECT_TRUE(wait_dead(held[k])) << escaped_children()[k].what;
  }
}

TEST_F(TerminalTest, KillEndsThePaneButSparesAHolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start a program as another user";
  const auto number = spawn("other");
  type("other", "setsid setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo HELD:$$:; exec sleep 1000'\r");
  const long held = held_pid("other");
  ASSERT_GT(held, 0);
  expect_null("kill_process", {{"paneId", "other"}});
  // Its terminal stays open on that side, so only giving up on it ends the pane.
  EXPECT_TRUE(wait_status("other", "exited", number));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(held)));
  ::kill(static_cast<pid_t>(held), SIGKILL);
  EXPECT_TRUE(wait_dead(held));
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(TerminalTest, KilledPanesReleaseTheirTerminalsAtOnce) {
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 10; ++i) {
    const std::string pane = "fd" + std::to_string(i);
    const auto number = spawn(pane);
    expect_null("kill_process", {{"paneId", pane}});
    ASSERT_TRUE(wait_status(pane, "exited", number));
  }
  // No spawn follows: each terminal's master and wake descriptor must close by themselves.
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_LE(open_descriptors(), before);
}

TEST_F(TerminalTest, InputWaitingForAProgramThatDoesNotReadIsBounded) {
  // No echo and no line editing: nothing of the input is taken until a read that never comes.
  spawn("full", {{"shell", write_script("deaf", "stty -echo -icanon; echo READY; exec sleep 1000")}});
  ASSERT_TRUE(wait_output("full", "READY"));
  const std::string chunk(4u << 20, 'x');
  for (int i = 0; i < 4; ++i) expect_null("write_to_process", {{"paneId", "full"}, {"input", chunk}});
  auto refused = call("write_to_process", {{"paneId", "full"}, {"input", chunk}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Too much input is waiting for the pane's program (more than 16 MiB); the write was refused");
  expect_null("write_to_process", {{"paneId", "full"}, {"input", "small"}});  // what fits is still taken
  expect_null("kill_process", {{"paneId", "full"}});
}

TEST_F(TerminalTest, SecondSpawnReplacesTheFirst) {
  const auto first = spawn("r");
  const long first_pid = shell_pid("r");
  const fs::path other = dir_ / "second";
  fs::create_directories(other);
  cwd_ = other.string();

  const auto second = spawn("r");
  EXPECT_GT(second, first);
  ASSERT_TRUE(wait_status("r", "exited", first));
  EXPECT_TRUE(wait_gone(first_pid));

  type("r", "echo $((2+3))X\r");
  ASSERT_TRUE(handle_.wait_until([&](const std::vector<Event>& ev) {
    for (const auto& e : ev) {
      if (e.name == "terminal-output" && e.payload["processId"] == second &&
          e.payload["data"].get<std::string>().find("5X") != std::string::npos)
        return true;
    }
    return false;
  }));
  EXPECT_EQ(call("get_cwd", {{"paneId", "r"}}).value, other.string());
}

TEST_F(TerminalTest, FailedSpawnsAnswerTheirErrorAndTakeNoNumber) {
  struct Case {
    json args;
    std::vector<std::string> in_error;
  };
  const std::vector<Case> cases = {
      {{{"shell", "qm-no-such-program"}}, {"qm-no-such-program", "No such file or directory"}},
      {{{"shell", dir_.string() + "/missing/prog"}}, {"missing/prog", "No such file or directory"}},
      {{{"cwd", dir_.string() + "/no-such-folder"}}, {"no-such-folder", "No such file or directory"}},
  };
  const auto before = spawn("f");
  for (const auto& c : cases) {
    json args = {{"paneId", "f"}, {"cwd", cwd_}, {"shell", "/bin/sh"}};
    args.update(c.args);
    auto r = call("spawn_shell", args);
    ASSERT_FALSE(r.ok) << c.args.dump();
    for (const auto& part : c.in_error) EXPECT_NE(r.error.find(part), std::string::npos) << r.error;
    // The failed respawn ended the earlier process and left the pane unregistered.
    EXPECT_EQ(call("write_to_process", {{"paneId", "f"}, {"input", "x"}}).error, "No process for pane");
  }
  EXPECT_TRUE(wait_status("f", "exited", before));
  EXPECT_EQ(spawn("f"), before + 1);
}

// A program named like one in the pane's folder is never taken from there, whatever PATH says.
TEST_F(TerminalTest, ProgramsAreNotFoundThroughEmptyOrRelativePathEntries) {
  const fs::path marker = dir_ / "ran";
  for (const char* name : {"qm-top-shell", "sh"}) write_script(name, "echo " + std::string(name) + " >> " + marker.string());
  const std::string real = env_text("PATH");
  int pane = 0;
  for (const std::string& path : {real + ":", ":" + real, ".:" + real, "./:" + real}) {
    SCOPED_TRACE(path);
    ScopedEnv search{"PATH", path};
    auto r = call("spawn_shell", {{"paneId", "top"}, {"cwd", cwd_}, {"shell", "qm-top-shell"}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;
    // The system's sh, found further on.
    const std::string id = "sh" + std::to_string(pane++);
    spawn(id, {{"shell", "sh"}});
    type(id, "echo REAL-$((6*7))\r");
    EXPECT_TRUE(wait_output(id, "REAL-42"));
    expect_null("kill_process", {{"paneId", id}});
  }
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// The live panes as the page that loads is told of them, by pane id.
std::map<std::string, json> live_by_pane(const json& answer) {
  std::map<std::string, json> panes;
  for (const auto& pane : answer) panes[pane["paneId"].get<std::string>()] = pane;
  return panes;
}

TEST_F(TerminalTest, LivePanesAreAnsweredWithTheirNumbersSizesAndKeptOutput) {
  const auto a = spawn("live-a", {{"cols", 91}, {"rows", 27}});
  const auto b = spawn("live-b");
  const auto gone = spawn("live-gone");
  type("live-a", "printf 'mark-%s\\n' a\r");
  type("live-b", "printf 'caf\\303\\251 \\360\\237\\232\\200 mark-b\\n'\r");
  ASSERT_TRUE(wait_output("live-a", "mark-a"));
  ASSERT_TRUE(wait_output("live-b", "mark-b"));
  expect_null("resize_terminal", {{"paneId", "live-b"}, {"cols", 100}, {"rows", 40}});
  expect_null("kill_process", {{"paneId", "live-gone"}});
  ASSERT_TRUE(wait_status("live-gone", "exited", gone));
  // The running event says the terminal's size too.
  EXPECT_EQ(statuses_of(handle_.events(), "live-a").front()["cols"], 91);
  EXPECT_EQ(statuses_of(handle_.events(), "live-a").front()["rows"], 27);

  auto r = call("list_live_panes");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.value.is_array());
  const auto live = live_by_pane(r.value);
  ASSERT_EQ(live.size(), 2u) << r.value.dump();
  struct Case {
    std::string pane;
    std::uint64_t number;
    int cols, rows;
  };
  for (const Case& c : {Case{"live-a", a, 91, 27}, Case{"live-b", b, 100, 40}}) {
    SCOPED_TRACE(c.pane);
    const json& pane = live.at(c.pane);
    EXPECT_EQ(keys_of(pane), (std::vector<std::string>{"paneId", "processId", "cols", "rows", "output", "outputEnd"}));
    EXPECT_EQ(pane["processId"], c.number);
    EXPECT_EQ(pane["cols"], c.cols);
    EXPECT_EQ(pane["rows"], c.rows);
    // Everything the pane printed so far, and its end where the last event put it.
    const std::string printed = output_of(handle_.events(), c.pane);
    EXPECT_EQ(pane["output"], printed);
    EXPECT_EQ(pane["outputEnd"], qm::terminal::utf16_length(printed));
  }
}

// A new page takes the kept output and then the events whose end lies beyond it, each from the
// position the copy ended at: that must give every byte once, in order, while the pane floods.
TEST_F(TerminalTest, KeptOutputAndTheEventsAfterItSpliceWithoutGapOrRepeat) {
  spawn("flood", {{"shell", write_script("flood.sh", "i=0; while [ $i -lt 60000 ]; do echo \"line $i \xc3\xa9\"; i=$((i+1)); done; echo flood-done; sleep 30")}});
  // Late enough that the copy is cut to its budget.
  ASSERT_TRUE(wait_output("flood", "line 50000 "));
  auto r = call("list_live_panes");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 1u);
  ASSERT_TRUE(wait_output("flood", "flood-done"));

  const json& pane = r.value[0];
  const std::uint64_t copy_end = pane["outputEnd"];
  std::string spliced = pane["output"];
  std::uint64_t last_end = 0;
  std::string printed;
  for (const auto& e : handle_.events()) {
    if (e.name != "terminal-output" || e.payload["paneId"] != "flood") continue;
    const std::string data = e.payload["data"];
    printed += data;
    const std::uint64_t end = e.payload["outputEnd"];
    // Each event's end is the whole output's length through it.
    EXPECT_EQ(end, qm::terminal::utf16_length(printed));
    EXPECT_GT(end, last_end);
    last_end = end;
    const std::uint64_t start = end - qm::terminal::utf16_length(data);
    if (end <= copy_end) continue;
    // A chunk is kept whole or not at all, so none starts inside the copy.
    EXPECT_GE(start, copy_end);
    spliced += data;
  }
  // The copy holds at most the kept budget; from there on the splice is the output itself.
  ASSERT_LE(qm::terminal::utf16_length(pane["output"].get<std::string>()), qm::terminal::kKeptOutputUnits);
  ASSERT_GE(printed.size(), spliced.size());
  EXPECT_TRUE(printed.compare(printed.size() - spliced.size(), spliced.size(), spliced) == 0);
  EXPECT_NE(spliced.find("flood-done"), std::string::npos);
}

TEST(PaneHistory, KeepsTheNewestUnitsWithinItsBudgetCutBeforeACharacter) {
  struct Case {
    std::vector<std::string> appends;
    std::size_t budget;
    std::string kept;
    std::uint64_t end;
  };
  const std::string e = "\xC3\xA9";          // one unit
  const std::string rocket = "\xF0\x9F\x9A\x80";  // two units
  const std::vector<Case> cases = {
      {{"abc", "def"}, 10, "abcdef", 6},
      {{"abcdef", "ghijkl"}, 4, "ijkl", 12},
      {{"ab", e + "cd"}, 3, e + "cd", 5},
      {{"x" + rocket + "yz"}, 4, rocket + "yz", 5},
      // The budget would cut a surrogate pair: the whole character goes.
      {{"x" + rocket + "yz"}, 3, "yz", 5},
      {{std::string(100, 'a'), std::string(30, 'b')}, 20, std::string(20, 'b'), 130},
      {{}, 8, "", 0},
  };
  for (const auto& c : cases) {
    qm::terminal::PaneHistory history(c.budget);
    std::uint64_t end = 0;
    for (const auto& text : c.appends) end = history.append(text);
    const auto kept = history.kept();
    EXPECT_EQ(kept.text, c.kept) << json(c.appends).dump();
    EXPECT_EQ(kept.end, c.end);
    if (!c.appends.empty()) {
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST_F(TerminalTest, UnknownPanes) {
  auto write = call("write_to_process", {{"paneId", "nope"}, {"input", "ls\r"}});
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, "No process for pane");
  expect_null("resize_terminal", {{"paneId", "nope"}, {"cols", 80}, {"rows", 24}});
  expect_null("kill_process", {{"paneId", "nope"}});
  expect_null("get_cwd", {{"paneId", "nope"}});
  EXPECT_EQ(call("get_cwds").value, json::object());
  EXPECT_EQ(call("list_live_panes").value, json::array());
  EXPECT_TRUE(handle_.events().empty());
}

TEST_F(TerminalTest, CharacterSplitAcrossReadsArrivesWhole) {
  spawn("u");
  // The pause puts the two bytes of "é" into separate reads and separate flushes.
  type("u", "printf 'A\\303'; sleep 0.2; printf '\\251B\\n'\r");
  ASSERT_TRUE(wait_output("u", "A\xC3\xA9" "B"));
  EXPECT_EQ(output_of(handle_.events(), "u").find(kReplacement), std::string::npos);
  for (const auto& e : handle_.events()) {
    if (e.name == "terminal-output") {
      EXPECT_NO_THROW(e.payload.dump());  // valid UTF-8 in every event
    }
  }
}

TEST_F(TerminalTest, CharacterCutOffAtTheEndBecomesAReplacement) {
  // The quiet flush holds the two bytes back; the end must still give them up as U+FFFD.
  const auto number = spawn("cut", {{"shell", write_script("cut.sh", "printf 'end\\342\\202'; sleep 0.2")}});
  ASSERT_TRUE(wait_status("cut", "exited", number));
  const std::string text = output_of(handle_.events(), "cut");
  EXPECT_EQ(text.substr(text.size() - 6), "end" + kReplacement);
}

TEST_F(TerminalTest, PanesGetTheEmulatorsTerminalTypeWhateverStartedUs) {
  // Unset as from a desktop launcher, or a terminal type of the program's own parent.
  for (const char* term : {static_cast<const char*>(nullptr), "dumb", "screen"}) {
    std::optional<std::string> was;
    if (const char* v = getenv("TERM")) was = v;
    if (term) setenv("TERM", term, 1);
    else unsetenv("TERM");
    const std::string pane = std::string("t-") + (term ? term : "unset");
    spawn(pane);
    if (was) setenv("TERM", was->c_str(), 1);
    else unsetenv("TERM");
    type(pane, "echo T=$TERM:$COLORTERM:\r");
    EXPECT_TRUE(wait_output(pane, "T=xterm-256color:truecolor:")) << pane << ": " << output_of(handle_.events(), pane);
  }
}

TEST_F(TerminalTest, PanesGetNoVariableKeptForTheWebProcesses) {
  ScopedEnv other{"QM_PANE_OTHER", "other"};
  ScopedEnv web_only{"QM_PANE_WEB_ONLY", "web"};
  qm::platform::keep_from_children("QM_PANE_WEB_ONLY");
  spawn("env-pane");
  type("env-pane", "echo W=${QM_PANE_WEB_ONLY-unset}:$QM_PANE_OTHER:\r");
  EXPECT_TRUE(wait_output("env-pane", "W=unset:other:")) << output_of(handle_.events(), "env-pane");
}

// The program's own key and service address reach no pane and no captured run; the variables
// of a pane's provider account still reach its pane.
class ProgramVariablesTest : public AppFixture {};

TEST_F(ProgramVariablesTest, StayOutOfPanesAndCapturedRuns) {
  ScopedEnv key{"BRACKENHOLT_API_KEY", "bk-unit-never-in-a-pane"};
  ScopedEnv base{"BRACKENHOLT_API_BASE", "http://127.0.0.1:9/"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  auto r = call("run_command", {{"paneId", "agent"},
                                {"command", "echo \"[${BRACKENHOLT_API_KEY-unset}|${BRACKENHOLT_API_BASE-unset}|$OPENAI_API_KEY]\""},
                                {"cwd", dir.str()},
                                {"env", {{"OPENAI_API_KEY", "sk-account"}}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(handle.wait_until([](const std::vector<Event>& ev) {
    return output_of(ev, "agent").find("[unset|unset|sk-account]") != std::string::npos;
  })) << output_of(handle.events(), "agent");
  EXPECT_EQ(output_of(handle.events(), "agent").find("bk-unit"), std::string::npos);
  call("kill_process", {{"paneId", "agent"}});

  const auto run = qm::platform::run_captured("sh", {"-c", "echo \"${BRACKENHOLT_API_KEY-unset}/${BRACKENHOLT_API_BASE-unset}\""}, dir.path());
  EXPECT_EQ(run.out, "unset/unset\n");
}

// Empty and relative PATH entries would find a program in the folder a child runs in (a
// repository's own codex or npm), and git's repository variables would send a pane's git to
// another repository or index: neither reaches a pane or a captured run. Configuration given to
// git through the environment still reaches a pane's git.
TEST_F(ProgramVariablesTest, ChildrenGetAbsoluteSearchFoldersAndNoGitRepositoryVariables) {
  ScopedEnv path{"PATH", ":bin:/usr/bin::./tools:/bin:"};
  ScopedEnv git_dir{"GIT_DIR", "/elsewhere/.git"};
  ScopedEnv index{"GIT_INDEX_FILE", "/elsewhere/index"};
  ScopedEnv work_tree{"GIT_WORK_TREE", "/elsewhere"};
  ScopedEnv objects{"GIT_OBJECT_DIRECTORY", "/elsewhere/objects"};
  ScopedEnv config{"GIT_CONFIG_PARAMETERS", "'user.name'='kept'"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  const std::string probe =
      "echo \"[$PATH|${GIT_DIR-unset}|${GIT_INDEX_FILE-unset}|${GIT_WORK_TREE-unset}|${GIT_OBJECT_DIRECTORY-unset}|"
      "$GIT_CONFIG_PARAMETERS]\"";
  const std::string rest = "|unset|unset|unset|unset|'user.name'='kept']";

  auto r = call("run_command", {{"paneId", "probe"}, {"command", probe}, {"cwd", dir.str()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(handle.wait_until([&](const std::vector<Event>& ev) {
    return output_of(ev, "probe").find("[/usr/bin:/bin" + rest) != std::string::npos;
  })) << output_of(handle.events(), "probe");
  call("kill_process", {{"paneId", "probe"}});

  EXPECT_EQ(qm::platform::run_captured("sh", {"-c", probe}, dir.path()).out, "[/usr/bin:/bin" + rest + "\n");
  // Unset, PATH is the default rather than a shell's own, which may hold the current folder; with
  // no absolute folder left (a run's own PATH too), it finds nothing.
  const struct {
    const char* ours;  // nullptr: unset
    std::optional<std::string> runs_own;
    std::string seen;
  } cases[] = {
      {nullptr, std::nullopt, "/bin:/usr/bin"},
      {"bin::.", std::nullopt, "/dev/null"},
      {"/usr/bin", ":./bin::/bin", "/bin"},
      {"/usr/bin", "", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours ? c.ours : "unset");
    ScopedEnv changed{"PATH", c.ours ? c.ours : ""};
    if (!c.ours) unsetenv("PATH");
    qm::platform::RunOptions options;
    if (c.runs_own) options.env = {{"PATH", *c.runs_own}};
    EXPECT_EQ(qm::platform::run_captured("/bin/sh", {"-c", probe}, dir.path(), options).out, "[" + c.seen + rest + "\n");
  }
}

TEST_F(TerminalTest, PaneThatEndsByItselfIsRemovedAndReaped) {
  const auto number = spawn("z");
  const long pid = shell_pid("z");
  type("z", "printf 'bye\\n'; exit\r");
  ASSERT_TRUE(wait_status("z", "exited", number));
  EXPECT_NE(output_of(handle_.events(), "z").find("bye"), std::string::npos);
  EXPECT_TRUE(wait_gone(pid));  // reaped: not even a zombie left
  EXPECT_EQ(call("write_to_process", {{"paneId", "z"}, {"input", "x"}}).error, "No process for pane");
  expect_null("get_cwd", {{"paneId", "z"}});
}

// A shell that leaves a job in its session and exits: its pane shows "exited", the job runs on
// while the pane is there, and closing the pane or the program's end (every pane's) ends it.
TEST_F(TerminalTest, JobsAShellLeftEndWithItsPane) {
  const struct {
    const char* what;
    std::string job;
  } jobs[] = {
      {"nohup", "nohup sleep 1000 >/dev/null 2>&1 &"},
      {"streams away from the terminal", "sleep 1000 </dev/null >/dev/null 2>&1 &"},
  };
  for (const bool end_all : {false, true}) {
    std::vector<long> held;
    int i = 0;
    for (const auto& j : jobs) {
      SCOPED_TRACE(std::string(end_all ? "program's end: " : "closed: ") + j.what);
      const std::string pane = std::string(end_all ? "all" : "close") + std::to_string(i++);
      const auto number = spawn(pane);
      type(pane, j.job + " echo HELD:$!:; exit\r");
      held.push_back(held_pid(pane));
      ASSERT_TRUE(wait_status(pane, "exited", number));
      EXPECT_TRUE(qm_test::process_alive(static_cast<pid_t>(held.back())));
      if (!end_all) {
        expect_null("kill_process", {{"paneId", pane}});
        EXPECT_TRUE(wait_dead(held.back()));
      }
    }
    if (end_all) manager_.end_all();
    for (long pid : held) EXPECT_TRUE(wait_dead(pid)) << pid;
  }
}

TEST_F(TerminalTest, RunCommand) {
  // An unregistered pane gets the login shell ($SHELL), then the line.
  expect_null("run_command", {{"paneId", "c"}, {"command", "echo $((5*5))"}, {"cwd", cwd_}});
  ASSERT_TRUE(wait_output("c", "25"));
  ASSERT_EQ(statuses_of(handle_.events(), "c").size(), 1u);
  const auto first = statuses_of(handle_.events(), "c").front()["processId"].get<std::uint64_t>();

  // A registered pane only gets the line: no new process, no status event.
  expect_null("run_command", {{"paneId", "c"}, {"command", "echo $((6*6))"}, {"cwd", "/"}, {"cols", 10}, {"rows", 5}});
  ASSERT_TRUE(wait_output("c", "36"));
  EXPECT_EQ(statuses_of(handle_.events(), "c").size(), 1u);

  // With env, always a new process whose environment holds the variables.
  expect_null("run_command", {{"paneId", "c"},
                              {"command", "echo V=$QM_TEST_VALUE:$QM_OTHER"},
                              {"cwd", cwd_},
                              {"env", {{"QM_TEST_VALUE", "from-env-7"}, {"QM_OTHER", "two words"}}}});
  ASSERT_TRUE(wait_output("c", "V=from-env-7:two words"));
  ASSERT_TRUE(wait_status("c", "exited", first));
  const auto statuses = statuses_of(handle_.events(), "c");
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [&](const json& s) { return s["status"] == "running" && s["processId"] > first; }));

  auto bad = call("run_command", {{"paneId", "c"}, {"command", "true"}, {"cwd", cwd_}, {"env", {{"A=B", "x"}}}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(TerminalTest, WorkingFolders) {
  const fs::path a = dir_ / "a";
  const fs::path b = dir_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  cwd_ = a.string();
  spawn("a");
  cwd_ = b.string();
  spawn("b");

  EXPECT_EQ(call("get_cwd", {{"paneId", "a"}}).value, a.string());
  EXPECT_EQ(call("get_cwds").value, json({{"a", a.string()}, {"b", b.string()}}));
  // The folder given at spawn, whatever the shell does later.
  type("a", "cd / && echo MOVED\r");
  ASSERT_TRUE(wait_output("a", "MOVED\r\n"));
  EXPECT_EQ(call("get_cwd", {{"paneId", "a"}}).value, a.string());
}

TEST_F(TerminalTest, DetectShellsShape) {
  const std::vector<std::string> order = {"pwsh", "powershell", "cmd", "git-bash", "wsl"};
  for (const char* shell : {"/bin/sh", "/no/such/shell"}) {
    ::setenv("SHELL", shell, 1);
    auto r = call("detect_shells");
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.value.is_array());
    ASSERT_FALSE(r.value.empty());
    std::size_t defaults = 0;
    std::size_t last = 0;
    for (const auto& info : r.value) {
      EXPECT_EQ(keys_of(info), (std::vector<std::string>{"id", "label", "path", "default"}));
      const auto at = std::find(order.begin(), order.end(), info["id"].get<std::string>());
      ASSERT_NE(at, order.end());
      EXPECT_GE(static_cast<std::size_t>(at - order.begin()), last);
      last = at - order.begin();
      if (info["default"].get<bool>()) ++defaults;
    }
    EXPECT_EQ(defaults, 1u);
    // The login shell stands where the system's command prompt would, and is the default.
    const auto cmd = std::find_if(r.value.begin(), r.value.end(), [](const json& i) { return i["id"] == "cmd"; });
    ASSERT_NE(cmd, r.value.end());
    EXPECT_EQ((*cmd)["path"], "/bin/sh");
    EXPECT_EQ((*cmd)["label"], "Command Prompt");
    EXPECT_EQ((*cmd)["default"], true);
  }
}

TEST_F(TerminalTest, StuckPaneBlocksNothing) {
  // A program that never reads its input: its terminal fills up and takes no more.
  const auto stuck = spawn("stuck", {{"shell", write_script("stuck.sh", "exec sleep 1000")}});
  spawn("live");
  const std::string lines = [] {
    std::string s;
    while (s.size() < (1u << 20)) s += std::string(100, 'x') + "\r";
    return s;
  }();
  for (int i = 0; i < 4; ++i) type("stuck", lines);
  EXPECT_EQ(call("get_cwd", {{"paneId", "stuck"}}).value, cwd_);
  expect_null("resize_terminal", {{"paneId", "stuck"}, {"cols", 80}, {"rows", 24}});
  type("live", "echo $((3*3))Z\r");
  EXPECT_TRUE(wait_output("live", "9Z"));
  expect_null("kill_process", {{"paneId", "stuck"}});
  EXPECT_TRUE(wait_status("stuck", "exited", stuck));
}

TEST(TerminalManagerShutdown, EndsAndReapsEveryPaneAndRaisesNothingAfterwards) {
  FakeHandle handle;
  long pid = -1;
  std::size_t events_at_end = 0;
  {
    qm::terminal::TerminalManager manager;
    manager.spawn(handle, "s", "/", "/bin/sh", {}, {}, {});
    manager.write("s", "echo PID:$$:\r");
    const std::regex pid_line("PID:([0-9]+):");
    ASSERT_TRUE(handle.wait_until([&](const std::vector<Event>& ev) {
      std::smatch m;
      const std::string text = output_of(ev, "s");
      if (!std::regex_search(text, m, pid_line)) return false;
      pid = std::stol(m[1].str());
      return true;
    }));
    manager.write("s", "while :; do echo flood; done\r");
    events_at_end = handle.events().size();
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // killed and reaped, not a zombie
  const std::size_t after = handle.events().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handle.events().size(), after);
  EXPECT_GE(after, events_at_end);
}

// A terminal that hands out scripted reads: a read past the script waits until more is given.
class ScriptedPty final : public qm::platform::PseudoTerminal {
 public:
  struct Read {
    std::string bytes;  // empty: the end of the output
  };

  void give(std::string bytes) {
    std::lock_guard lock(mutex_);
    script_.push_back({std::move(bytes)});
    changed_.notify_all();
  }
  void end() { give({}); }

  // The capacity of every read, and when the last one returned.
  std::vector<std::size_t> capacities() {
    std::lock_guard lock(mutex_);
    return capacities_;
  }
  std::chrono::steady_clock::time_point last_read_at() {
    std::lock_guard lock(mutex_);
    return last_read_at_;
  }

  std::shared_ptr<qm::platform::PtyChild> start(const qm::platform::PtyCommand&) override { return nullptr; }
  qm::platform::PtyRead read(char* buffer, std::size_t capacity) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return interrupted_ || !script_.empty(); });
    if (interrupted_) return {qm::platform::PtyRead::Kind::Interrupted};
    capacities_.push_back(capacity);
    Read next = std::move(script_.front());
    script_.pop_front();
    last_read_at_ = std::chrono::steady_clock::now();
    if (next.bytes.empty()) return {qm::platform::PtyRead::Kind::End};
    EXPECT_LE(next.bytes.size(), capacity);
    std::memcpy(buffer, next.bytes.data(), next.bytes.size());
    return {qm::platform::PtyRead::Kind::Data, next.bytes.size()};
  }
  std::size_t write_some(const char*, std::size_t size) override { return size; }
  bool wait_writable(std::chrono::milliseconds) override { return true; }
  void resize(qm::platform::PtySize) override {}
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void hang_up() override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Read> script_;
  std::vector<std::size_t> capacities_;
  std::chrono::steady_clock::time_point last_read_at_;
  bool interrupted_ = false;
};

class IdleChild final : public qm::platform::PtyChild {
 public:
  void kill() override {}
  void wait() override {}
  long os_pid() const override { return 0; }
};

// Events with the time each was raised.
class TimedSink final : public qm::EventSink {
 public:
  struct Timed {
    Event event;
    std::chrono::steady_clock::time_point at;
  };
  void emit_to_all(const std::string& name, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({{name, payload}, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  bool wait_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventWait, [&] { return events_.size() >= n; });
  }
  std::vector<Timed> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Timed> events_;
};

TEST(PaneOutputGathering, ReadsOf8KiBFlushAt64KiBAShortReadAfterAQuietSpellAtOnceAndWhatFollowsItAfterOne) {
  auto pty = std::make_shared<ScriptedPty>();
  TimedSink sink;
  qm::terminal::PaneOutputJob job;
  job.sink = &sink;
  job.pane_id = "g";
  job.process_id = 7;
  job.pty = pty;
  job.child = std::make_shared<IdleChild>();
  job.flow = std::make_shared<qm::terminal::PaneFlow>(false);  // unpaced: the gathering alone
  job.history = std::make_shared<qm::terminal::PaneHistory>();
  job.stopping = [] { return false; };
  job.on_end = [] {};
  std::thread forwarder([&] { qm::terminal::forward_pty_output(std::move(job)); });

  // A flood of nine full reads: eight make one event of exactly 65,536 bytes, the ninth waits
  // for the quiet spell.
  for (int i = 0; i < 9; ++i) pty->give(std::string(8192, static_cast<char>('a' + i)));
  ASSERT_TRUE(sink.wait_count(2));
  // Then, after the quiet spell, a typed key's echo and a line right behind it: the echo is sent
  // on its own at once, the line waits for the next quiet spell.
  pty->give("k");
  pty->give("short line\n");
  ASSERT_TRUE(sink.wait_count(4));
  const auto line_read_at = pty->last_read_at();
  pty->end();
  ASSERT_TRUE(sink.wait_count(5));
  forwarder.join();

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].event.name, "terminal-output");
    EXPECT_EQ(events[i].event.payload["processId"], 7);
  }
  std::string first;
  for (int i = 0; i < 8; ++i) first += std::string(8192, static_cast<char>('a' + i));
  EXPECT_EQ(events[0].event.payload["data"], first);
  EXPECT_EQ(events[1].event.payload["data"], std::string(8192, 'i'));
  EXPECT_EQ(events[2].event.payload["data"], "k");
  EXPECT_EQ(events[3].event.payload["data"], "short line\n");
  const auto waited = events[3].at - line_read_at;
  EXPECT_GE(waited, qm::terminal::kQuietTime);
  EXPECT_LT(waited, std::chrono::milliseconds(500));  // about one quiet spell, not a backlog
  EXPECT_EQ(events[4].event.name, "terminal-status");
  EXPECT_EQ(events[4].event.payload["status"], "exited");
  for (std::size_t capacity : pty->capacities()) EXPECT_EQ(capacity, 8192u);
  EXPECT_EQ(pty->capacities().size(), 12u);  // nine reads, the echo, the line, the end
}

TEST(Utf8Stream, DecodesAcrossChunksAndReplacesInvalidBytes) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;
  };
  const std::string r = kReplacement;
  const std::vector<Case> cases = {
      {{"plain ascii text, long enough for the fast path"}, "plain ascii text, long enough for the fast path"},
      {{"caf\xC3", "\xA9!"}, "caf\xC3\xA9!"},
      {{"\xE2", "\x82", "\xAC"}, "\xE2\x82\xAC"},
      {{"a\xF0\x9F", "\x98", "\x80z"}, "a\xF0\x9F\x98\x80z"},
      {{"\xFF"}, r},
      {{"\xC3" "A"}, r + "A"},
      {{"\xE2\x82" "A"}, r + "A"},            // one replacement for the valid prefix
      {{"\xED\xA0\x80"}, r + r + r},          // no surrogates
      {{"\xC0\xAF"}, r + r},                  // no overlong forms
      {{"x\xE2", "\x82"}, "x" + r},           // given up at the end of the stream
      {{"\xC3", "Z"}, r + "Z"},
  };
  for (const auto& c : cases) {
    qm::terminal::Utf8Stream stream;
    std::string out;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) out += stream.decode(c.chunks[i], i + 1 == c.chunks.size());
    EXPECT_EQ(out, c.expected) << json(c.chunks).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace
