// Hostile input at the command layer: NULs in paths, deep nesting, and a bounded-time fuzz of the
// argument reader (in process) and of the headless driver's request reader (a real process).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.hpp"
#include "core/json_limits.hpp"
#include "support/test_app.hpp"

extern "C" char** environ;

namespace {

using namespace qm_test;
using Clock = std::chrono::steady_clock;

// ---- Nesting ---------------------------------------------------------------------------------

TEST(JsonLimits, NestingCountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  const Case cases[] = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {"[[1],{\"a\":{}}]", 3, false},
      {"[[1],{\"a\":{}}]", 2, true},
      {"[\"[[[[\"]", 1, false},          // brackets inside a string
      {"[\"\\\"[[[[\"]", 1, false},      // an escaped quote does not end the string
      {"[\"\\\\\",[[1]]]", 2, true},     // an escaped backslash does
      {"]]]]][[", 2, false},             // closers first do not go below zero
      {std::string(300, '['), 256, true},  // not JSON at all, still too deep
      {std::string(256, '[') + std::string(256, ']'), 256, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::nests_deeper_than(c.text, c.limit), c.deeper) << c.text << " limit " << c.limit;
  }
  json deep = 1;
  for (int i = 0; i < 1000; ++i) deep = json::array({std::move(deep)});
  EXPECT_EQ(qm::json_depth(json(3)), 0u);
  EXPECT_EQ(qm::json_depth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  EXPECT_EQ(qm::json_depth(deep), 257u) << "counting stops past the limit";
}

TEST(JsonLimits, LoneSurrogatesInARequestAreReadAsReplacementCharacters) {
  const struct {
    std::string text;
    std::optional<std::string> mended;
  } cases[] = {
      {R"({"a":"x"})", std::nullopt},
      {R"({"a":"\ud83d\ude00"})", std::nullopt},                      // a whole pair stays
      {R"({"a":"\ud800x"})", R"({"a":"\ufffdx"})"},                    // half an emoji
      {R"({"a":"\udfff"})", R"({"a":"\ufffd"})"},                      // its other half
      {R"({"a":"\ud800\ud800\udc00"})", R"({"a":"\ufffd\ud800\udc00"})"},  // a pair after a lone half
      {R"({"\uDBFF":"\uDBFF\u0041"})", R"({"\ufffd":"\ufffd\u0041"})"},    // in a key, upper case
      {R"({"a":"\\ud800"})", std::nullopt},                           // an escaped backslash, then text
      {R"({"a":"\ud8"})", std::nullopt},                               // not an escape: the parser refuses it
      {R"(["\ud800)", R"(["\ufffd)"},                                  // cut short
      {R"(\ud800)", std::nullopt},                                      // outside a string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::replace_lone_surrogates(c.text), c.mended) << c.text;
  }
  EXPECT_EQ(qm::parse_request_json(R"({"id":7,"args":{"accountId":"\ud800x"}})"),
            json::parse("{\"id\":7,\"args\":{\"accountId\":\"\xEF\xBF\xBDx\"}}"));
  EXPECT_TRUE(qm::parse_request_json("{\"a\":\"\xff\"}").is_discarded());
}

// ---- NUL in paths, through the real handlers --------------------------------------------------

class HostileCalls : public AppFixture {};

TEST_F(HostileCalls, NulInAPathIsRefusedBeforeTheCommandActs) {
  write_file(dir.path() / "project" / "package.json", R"({"scripts":{"build":"make"}})");
  const std::string project = (dir.path() / "project").string();
  const std::string cut = project + std::string("\0/elsewhere", 11);
  const std::vector<std::pair<std::string, json>> calls = {
      {"list_skills", {{"projectPath", cut}}},
      {"scan_project", {{"path", cut}}},
      {"detect_package_manager", {{"path", cut}}},
      {"export_review_report", {{"projectPath", cut}, {"title", "t"}, {"content", "c"}}},
      {"export_review_report", {{"projectPath", project}, {"title", std::string("a\0b", 3)}, {"content", "c"}}},
      {"install_graphify", {{"projectPath", cut}}},
      {"spawn_shell", {{"paneId", "p"}, {"cwd", cut}}},
      {"run_command", {{"paneId", "p"}, {"command", "true"}, {"cwd", project}, {"env", {{"A", cut}}}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    const auto started = Clock::now();
    auto r = qm_test::call(app.dispatcher(), name, args, std::chrono::seconds(10));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("holding a NUL character"), std::string::npos) << r.error;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  }
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, (std::vector<std::string>{"project", "package.json"})) << "nothing was written";
}

// ---- The headless driver, as a real process ---------------------------------------------------

struct IpcRun {
  int status = -1;  // wait status; -1 when it had to be killed
  std::vector<std::string> lines;
  std::string errors;
};

// Runs quillmoor-ipc on the given standard input, in a folder of its own with an empty search
// path, no D-Bus and no display, so nothing it reaches outside the folder can act.
IpcRun run_ipc(const TempDir& home, const std::string& input, std::chrono::seconds limit) {
  const fs::path in = home.path() / "stdin", out = home.path() / "stdout", err = home.path() / "stderr";
  const fs::path work = home.path() / "work", bin = home.path() / "bin";
  fs::create_directories(work);
  fs::create_directories(bin);
  write_file(in, input);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"PATH=", "HOME=", "XDG_", "DBUS_", "DISPLAY=", "WAYLAND_", "SHELL="}) {
      if (entry.starts_with(drop)) goto skip;
    }
    env_text.push_back(entry);
  skip:;
  }
  env_text.push_back("PATH=" + bin.string());
  env_text.push_back("HOME=" + home.str());
  env_text.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string());
  env_text.push_back("SHELL=/bin/sh");
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::string program = QM_IPC_BINARY;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  IpcRun run;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = status;
  std::istringstream lines(read_file(out));
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  run.errors = read_file(err);
  return run;
}

bool sanitizer_spoke(const std::string& errors) {
  return errors.find("AddressSanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos ||
         errors.find("LeakSanitizer") != std::string::npos;
}

// The answers among the lines (events left out), by id; an id answered twice fails the test.
std::map<std::string, json> answers_by_id(const IpcRun& run, int* unparsable) {
  std::map<std::string, json> answers;
  for (const auto& line : run.lines) {
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      ++*unparsable;
      continue;
    }
    if (value.contains("event")) continue;
    const bool one_outcome = value.contains("ok") != value.contains("err");
    EXPECT_TRUE(value.contains("id") && one_outcome) << line.substr(0, 300);
    const std::string id = value.value("id", json()).dump();
    if (id != "null") {
      EXPECT_FALSE(answers.contains(id)) << "answered twice: " << id;
    }
    answers[id == "null" ? "null#" + std::to_string(answers.size()) : id] = std::move(value);
  }
  return answers;
}

TEST(RequestReader, DeepRequestsAreRefusedAndTheDriverGoesOn) {
  TempDir home("qm-ipc");
  const std::string deep_arrays = std::string(47600, '[') + std::string(47600, ']');
  std::string deep_objects;
  for (int i = 0; i < 3000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(3000, '}');
  std::string nested_value = "1";
  for (int i = 0; i < 254; ++i) nested_value = "[" + nested_value + "]";  // the request is 256 deep
  const std::string input =
      R"({"id":1,"cmd":"get_cwds","args":)" + deep_arrays + "}\n" +
      R"({"id":2,"cmd":"update_settings","args":{"key":"k","value":)" + deep_objects + "}}\n" +
      R"({"id":3,"cmd":"update_settings","args":{"key":"k","value":[)" + nested_value + "]}}\n" +
      R"({"id":4,"cmd":"update_settings","args":{"key":"k","value":)" + nested_value + "}}\n" +
      R"({"id":5,"cmd":"get_cwds"})" + "\n" +
      std::string(300, '[') + "\n" +                                        // deep, and no id to read
      R"({"args":)" + deep_arrays + R"(,"cmd":"get_cwds","id":{"n":[6]}})" + "\n";  // the id after the depth
  IpcRun run = run_ipc(home, input, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.errors;
  EXPECT_FALSE(sanitizer_spoke(run.errors)) << run.errors;
  int unparsable = 0;
  auto answers = answers_by_id(run, &unparsable);
  EXPECT_EQ(unparsable, 0);
  const std::string refused = "request refused: JSON nested deeper than 256 levels";
  // Each answered with its id, which was readable.
  EXPECT_EQ(answers.at("1").at("err"), refused);
  EXPECT_EQ(answers.at("2").at("err"), refused);
  EXPECT_EQ(answers.at("3").at("err"), refused);
  EXPECT_EQ(answers.at(R"({"n":[6]})").at("err"), refused);
  const auto unread = std::find_if(answers.begin(), answers.end(), [](const auto& a) { return a.first.starts_with("null#"); });
  ASSERT_NE(unread, answers.end());
  EXPECT_EQ(unread->second.at("err"), refused);
  // The one at the limit is taken (it may meet a store that is still opening).
  const json& taken = answers.at("4");
  EXPECT_TRUE(taken.contains("ok") || taken.at("err") == "Database is still initializing") << taken.dump();
  EXPECT_EQ(answers.at("5").at("ok"), json::object());
  EXPECT_EQ(answers.size(), 7u);
}

// ---- Fuzz ------------------------------------------------------------------------------------

// Seconds each fuzz test runs for: QM_FUZZ_SECONDS, else 5.
std::chrono::seconds fuzz_budget() {
  const char* text = getenv("QM_FUZZ_SECONDS");
  const int seconds = text ? std::atoi(text) : 5;
  return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

unsigned fuzz_seed() {
  const char* text = getenv("QM_FUZZ_SEED");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

// Hostile JSON, built as text so that it can carry what a value cannot (invalid UTF-8, lone
// surrogates, numbers out of range); the generator knows the depth it reaches and whether a
// parser must refuse what it made (a lone surrogate it takes as U+FFFD).
class HostileJson {
 public:
  explicit HostileJson(unsigned seed) : rng_(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // Letters only in path-like strings ('/', '.', '~' never appear): whatever a command does with
  // one stays in the driver's working folder.
  std::string text() {
    static const char* const kPieces[] = {"a", "b", "x", "P", "ü", "日本", "\\u0000", "\\u0001", "\\n", "\\t",
                                          "\\\"", "\\\\", "\\ud83d\\ude00", " ", "-", "%s", "$HOME",
                                          "=", ";", "|", "\\u001b[31m", "'", "`"};
    std::string out = "\"";
    const std::size_t n = chance(2) ? 200000 + pick(800000) : pick(12);
    if (n > 1000) {
      out += std::string(n, static_cast<char>('a' + pick(26)));
    } else {
      for (std::size_t i = 0; i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    }
    if (chance(3)) out += chance(50) ? "\\ud800x" : "\\udfff";  // a lone surrogate, read as U+FFFD
    if (chance(3)) unreadable_ = true, out += "\xff\xfe";
    if (chance(2)) unreadable_ = true, out += "\xed\xa0\x80";  // an encoded surrogate
    return out + "\"";
  }

  std::string number() {
    static const char* const kNumbers[] = {"0", "1", "-1", "65535", "65536", "-0", "5.5", "5.0", "1e3", "1e400",
                                           "-1e400", "18446744073709551615", "18446744073709551616",
                                           "-9223372036854775808", "123456789012345678901234567890", "0.0000001"};
    const std::string n = kNumbers[pick(std::size(kNumbers))];
    if (n.ends_with("e400")) unreadable_ = true;  // out of a double's range: the parser refuses it
    return n;
  }

  // Depth: 1 + what the value nests.
  std::string value(std::size_t room, std::size_t* depth) {
    *depth = 0;
    switch (pick(room > 0 ? 10 : 6)) {
      case 0: return "null";
      case 1: return chance(50) ? "true" : "false";
      case 2: return number();
      case 3:
      case 4:
      case 5: return text();
      case 6: return nested(depth);
      case 7:
      case 8: {
        std::string out = "[";
        std::size_t deepest = 0;
        for (std::size_t i = 0, n = pick(4); i < n; ++i) {
          std::size_t d;
          out += (i ? "," : "") + value(room - 1, &d);
          deepest = std::max(deepest, d);
        }
        *depth = deepest + 1;
        return out + "]";
      }
      default: {
        std::string out = "{";
        std::size_t deepest = 0;
        for (std::size_t i = 0, n = pick(4); i < n; ++i) {
          std::size_t d;
          out += (i ? "," : "") + text() + ":" + value(room - 1, &d);
          deepest = std::max(deepest, d);
        }
        *depth = deepest + 1;
        return out + "}";
      }
    }
  }

  // Arrays or objects inside one another: under, at and far over the limit.
  std::string nested(std::size_t* depth) {
    static const std::size_t kDepths[] = {10, 250, 254, 255, 300, 3000, 50000};
    const std::size_t n = kDepths[pick(std::size(kDepths))];
    *depth = n;
    if (chance(50)) return std::string(n, '[') + std::string(n, ']');
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "{\"k\":";
    return out + "0" + std::string(n, '}');
  }

  bool take_unreadable() { return std::exchange(unreadable_, false); }

 private:
  std::mt19937 rng_;
  bool unreadable_ = false;
};

// A command name: mostly the catalogue's, sometimes a near miss.
std::string fuzz_name(HostileJson& gen) {
  const auto& catalogue = qm::command_catalogue();
  std::string name = catalogue[gen.pick(catalogue.size())].name;
  switch (gen.pick(20)) {
    case 0: return name + " ";
    case 1: name[0] = static_cast<char>(std::toupper(name[0])); return name;
    case 2: return "plugin:event|listen";
    case 3: return "";
    default: return name;
  }
}

// An argument object for the command: its keys with hostile values, extra keys, or no object.
std::string fuzz_args(HostileJson& gen, const std::string& name, std::size_t* depth) {
  const qm::CommandSpec* spec = qm::find_command(name);
  if (!spec || gen.chance(10)) return gen.value(3, depth);
  std::string out = "{";
  std::size_t deepest = 0;
  bool first = true;
  for (const auto& arg : spec->args) {
    if (gen.chance(10)) continue;
    std::size_t d = 0;
    std::string value;
    if (arg.key == "timeoutSeconds") {  // never a long wait for a microphone
      static const char* const kTimeouts[] = {"0", "-1", "5.5", "null", "\"5\"", "1e300", "[]"};
      value = kTimeouts[gen.pick(std::size(kTimeouts))];
    } else if (gen.chance(60) && arg.type == qm::ArgType::Text) {
      value = gen.text();
    } else {
      value = gen.value(3, &d);
    }
    out += std::string(first ? "" : ",") + "\"" + arg.key + "\":" + value;
    first = false;
    deepest = std::max(deepest, d);
  }
  if (gen.chance(10)) {
    std::size_t d;
    out += std::string(first ? "" : ",") + "\"extra\":" + gen.value(2, &d);
    deepest = std::max(deepest, d);
  }
  *depth = deepest + 1;
  return out + "}";
}

TEST(Fuzz, ArgumentLayerAnswersEveryCallOnce) {
  const unsigned seed = fuzz_seed();
  SCOPED_TRACE("QM_FUZZ_SEED=" + std::to_string(seed));
  HostileJson gen(seed);
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher(runtime);
  for (const auto& spec : qm::command_catalogue()) {
    dispatcher.add(spec.name, [](const qm::CommandArgs&) { return json("ran"); });
  }
  std::atomic<long> answered{0}, twice{0};
  long sent = 0;
  const auto deadline = Clock::now() + fuzz_budget();
  while (Clock::now() < deadline) {
    const std::string name = fuzz_name(gen);
    std::size_t depth = 0;
    const std::string args = fuzz_args(gen, name, &depth);
    // What a reader hands on: parsed, or nothing. Values a little deeper than the readers take
    // reach the argument layer as an in-process caller could build them.
    json value = qm::parse_json_limited<json>(args, 2 * qm::kMaxJsonDepth);
    gen.take_unreadable();
    if (value.is_discarded()) value = json::object();
    auto once = std::make_shared<std::atomic<bool>>(false);
    ++sent;
    dispatcher.call(name, {std::move(value), gen.chance(3)}, [&, once](qm::CommandResult r) {
      if (once->exchange(true)) ++twice;
      ++answered;
      if (r.ok) EXPECT_EQ(r.value, json("ran"));
      else EXPECT_FALSE(r.error.empty());
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(answered.load(), sent);
  EXPECT_EQ(twice.load(), 0);
  std::cout << "argument layer: " << sent << " calls\n";
}

TEST(Fuzz, RequestReaderAnswersEveryRequestOnceAndSurvives) {
  const unsigned seed = fuzz_seed();
  SCOPED_TRACE("QM_FUZZ_SEED=" + std::to_string(seed));
  HostileJson gen(seed);
  long requests = 0;
  const auto deadline = Clock::now() + fuzz_budget();
  do {
    TempDir home("qm-fuzz");
    std::string input;
    std::map<std::string, std::string> expected;  // requests the reader must take, by id
    long refused = 0;                       // requests it must refuse (answered with a null id)
    for (int i = 0; i < 150; ++i, ++requests) {
      const std::string id = std::to_string(requests);
      const std::string name = fuzz_name(gen);
      std::size_t depth = 0;
      std::string line;
      switch (gen.pick(25)) {
        case 0: line = gen.value(2, &depth); ++refused; gen.take_unreadable(); break;  // no request object
        case 1: line = R"({"id":)" + id + R"(,"cmd":)" + gen.number() + "}"; ++refused; gen.take_unreadable(); break;
        case 2: line = R"({"id":)" + id + R"(,"cmd":")" + name + R"(","args":{)"; ++refused; break;  // cut short
        default: {
          const std::string args = fuzz_args(gen, name, &depth);
          line = R"({"id":)" + id + R"(,"cmd":")" + name + "\"" + (gen.chance(3) ? ",\"bytes\":true" : "") +
                 ",\"args\":" + args + "}";
          if (gen.take_unreadable() || depth + 1 > qm::kMaxJsonDepth) ++refused;
          else expected[id] = line;
        }
      }
      input += line + "\n";
    }
    IpcRun run = run_ipc(home, input, std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "status " << run.status << "\n" << run.errors.substr(0, 4000);
    ASSERT_FALSE(sanitizer_spoke(run.errors)) << run.errors.substr(0, 4000);
    int unparsable = 0;
    auto answers = answers_by_id(run, &unparsable);
    EXPECT_EQ(unparsable, 0);
    for (const auto& [id, line] : expected) {
      EXPECT_TRUE(answers.contains(id)) << "no answer for request " << line.substr(0, 400);
    }
    EXPECT_EQ(answers.size(), expected.size() + refused);
    if (HasFailure()) return;
  } while (Clock::now() < deadline);
  std::cout << "request reader: " << requests << " requests\n";
}

}  // namespace
