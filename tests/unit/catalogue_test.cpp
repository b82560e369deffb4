/*
 * Pins down the command catalogue and how a dispatcher uses it. The table is first compared with a
 * second copy written out here. Then a fixture gives every command a handler that echoes its
 * arguments, so that calls show how values are read, refused or quoted in errors. Later tests
 * replace single handlers with ones that wait or sleep, to show on which thread an answer comes
 * and that calls sharing a serial key keep their order. The last tests fix the member names and
 * order of the answer records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/catalogue.hpp"
#include "core/utf8.hpp"
#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/json_limits.hpp"
#include "core/records.hpp"
#include "support/test_app.hpp"

namespace {

using qm::json;

// ---- The catalogue rows --------------------------------------------------------------------

struct Row {
  const char* name;
  const char* kind;  // "S", "T" or "T+B"
  const char* args;  // "key:type" in reading order, "?" for optional
};

// An independent copy of the catalogue, compared with the real one position by position, so a new
// command needs a row at the same place here and a new number in KindTotals. The order within
// `args` matters as well: arguments are read from left to right, and the first bad one is the one
// reported.
const Row kRows[] = {
    {"get_settings", "T", ""},
    {"update_settings", "T", "key:text value:json"},
    {"create_mission", "T", "payload:json"},
    {"update_mission", "T", "payload:json"},
    {"create_task", "T", "payload:json"},
    {"update_task", "T", "payload:json"},
    {"assign_task", "T", "taskId:text agentId:text"},
    {"create_agent", "T", "payload:json"},
    {"update_agent", "T", "payload:json"},
    {"get_cwd", "S", "paneId:text"},
    {"get_cwds", "S", ""},
    {"detect_shells", "S", ""},
    {"list_live_panes", "S", ""},
    {"spawn_shell", "T", "paneId:text cwd:text shell:text? cols:u16? rows:u16?"},
    {"run_command", "T", "paneId:text command:text cwd:text cols:u16? rows:u16? env:map?"},
    {"write_to_process", "T", "paneId:text input:text"},
    {"resize_terminal", "T", "paneId:text cols:u16 rows:u16"},
    {"kill_process", "T", "paneId:text"},
    {"ack_terminal_output", "S", "paneId:text processId:u64 chars:u64"},
    {"launch_agent_for_task", "T", "agentId:text missionId:text taskId:text paneId:text"},
    {"export_review_report", "T", "projectPath:text title:text content:text"},
    {"pick_project_directory", "T", ""},
    {"open_workspace", "T+B", "path:text"},
    {"open_project", "T+B", "path:text"},
    {"scan_project", "S", "path:text"},
    {"detect_package_manager", "S", "path:text"},
    {"list_files", "S", "projectId:text path:text"},
    {"read_file", "T", "path:text"},
    {"write_file", "T", "path:text content:text"},
    {"create_file", "T", "path:text"},
    {"create_folder", "T", "path:text"},
    {"rename_path", "T", "oldPath:text newPath:text"},
    {"delete_path", "T", "path:text"},
    {"git_status", "S", "path:text"},
    {"git_diff", "S", "path:text"},
    {"git_diff_stat", "S", "path:text"},
    {"git_changed_files", "S", "path:text"},
    {"list_skills", "T", "projectPath:text"},
    {"list_anthropic_skills", "T+B", "projectPath:text"},
    {"install_anthropic_skill", "T+B", "projectPath:text sourceRelativePath:text"},
    {"list_memory_notes", "T", "projectPath:text query:text"},
    {"read_memory_note", "T", "projectPath:text title:text"},
    {"write_memory_note", "T", "projectPath:text title:text content:text"},
    {"create_memory_note", "T", "projectId:text title:text content:text"},
    {"index_memory", "T", "projectId:text"},
    {"search_memory", "T", "projectId:text query:text"},
    {"install_graphify", "T+B", "projectPath:text"},
    {"cloud_sync_status", "T+B", ""},
    {"cloud_sync_now", "T+B", ""},
    {"cloud_sync_api_key_status", "T+B", ""},
    {"set_cloud_sync_api_key", "T+B", "apiKey:text"},
    {"delete_cloud_sync_api_key", "T+B", ""},
    {"speech_to_text_once", "T+B", "timeoutSeconds:u64? lang:text?"},
};

std::string kind_text(qm::RunKind k) {
  switch (k) {
    case qm::RunKind::Sync: return "S";
    case qm::RunKind::Task: return "T";
    case qm::RunKind::TaskBlocking: return "T+B";
  }
  // A kind without a case of its own ends here, and as no row uses this text, EveryRowInOrder then
  // fails.
  return "?";
}

std::string type_text(qm::ArgType t) {
  switch (t) {
    case qm::ArgType::Text: return "text";
    case qm::ArgType::U16: return "u16";
    case qm::ArgType::U64: return "u64";
    case qm::ArgType::Json: return "json";
    case qm::ArgType::TextMap: return "map";
  }
  return "?";
}

// Writes a specification in the notation of the rows above: spawn_shell becomes "paneId:text
// cwd:text shell:text? cols:u16? rows:u16?". A command without arguments gives the empty text.
std::string args_text(const qm::CommandSpec& spec) {
  std::string out;
  for (const auto& a : spec.args) {
    if (!out.empty()) out += ' ';
    out += a.key + ":" + type_text(a.type) + (a.optional ? "?" : "");
  }
  return out;
}

TEST(Catalogue, EveryRowInOrder) {
  const auto& table = qm::command_catalogue();
  // This has to stop the test, since the loop uses the index of one table to read the other.
  ASSERT_EQ(table.size(), std::size(kRows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& spec = table[i];
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(spec.name, row.name);
    EXPECT_EQ(kind_text(spec.kind), row.kind);
    EXPECT_EQ(args_text(spec), row.args);
    // The addresses are compared, so the lookup must lead to the table's own entry and not to a
    // copy or to another row of the same name.
    EXPECT_EQ(qm::find_command(row.name), &spec);
  }
}

TEST(Catalogue, KindTotals) {
  int s = 0, t = 0, tb = 0;
  // Whatever is neither Sync nor Task falls into the third count.
  for (const auto& spec : qm::command_catalogue()) {
    (spec.kind == qm::RunKind::Sync ? s : spec.kind == qm::RunKind::Task ? t : tb)++;
  }
  // The three numbers add up to 12 + 30 + 11 = 53, the number of rows above.
  EXPECT_EQ(s, 12);
  EXPECT_EQ(t, 30);
  EXPECT_EQ(tb, 11);
}

TEST(Catalogue, OrderedCommandsAndLookupMisses) {
  // Writes, resizes, spawns and kills of one pane, and saves of one settings key, keep their order.
  for (const char* name : {"spawn_shell", "run_command", "write_to_process", "resize_terminal", "kill_process"}) {
    // The serial key names an argument; calls whose values for it are equal run one after another.
    // All five commands name paneId, so a write and a kill of one pane share a queue.
    EXPECT_EQ(qm::find_command(name)->serial_key, std::optional<std::string>("paneId")) << name;
  }
  EXPECT_EQ(qm::find_command("update_settings")->serial_key, std::optional<std::string>("key"));
  // Taking a paneId does not by itself put a command in the pane's queue.
  EXPECT_FALSE(qm::find_command("get_cwd")->serial_key);

  // Names match exactly: neither case, nor surrounding blanks, nor a line end, nor a mere
  // beginning is forgiven.
  for (const char* name : {"Read_file", "read_file ", " read_file", "read", "read_file\n", "plugin:window|close"}) {
    EXPECT_EQ(qm::find_command(name), nullptr) << name;
  }
}

// ---- Reading the arguments, through a local dispatcher --------------------------------------

struct Answer {
  qm::CommandResult result;
  std::thread::id thread;
  // True when the callback ran before Dispatcher::call had returned.
  bool before_return = false;
};

// A handler that answers what it was given, read through the typed accessors.
qm::Handler echo_handler(const qm::CommandSpec& spec, std::atomic<int>* runs = nullptr) {
  // The specification is copied into the handler, but the counter is only pointed to, so it has to
  // outlive every run of the handler.
  return [spec, runs](const qm::CommandArgs& args) {
    if (runs) ++*runs;
    json out = json::object();
    for (const auto& a : spec.args) {
      // Absent optional arguments are left out of the echo, which makes a null read as absent
      // visible as a missing member.
      if (!args.has(a.key)) continue;
      switch (a.type) {
        case qm::ArgType::Text: out[a.key] = args.text(a.key); break;
        case qm::ArgType::U16: out[a.key] = args.u16(a.key); break;
        // The has() test above makes the dereference valid; the same goes for the map below.
        case qm::ArgType::U64: out[a.key] = *args.opt_u64(a.key); break;
        case qm::ArgType::Json: out[a.key] = args.value(a.key); break;
        case qm::ArgType::TextMap: {
          // The map is echoed as an array of pairs so that the order of its entries shows:
          // {"B":"2","A":"1"} comes back as [["B","2"],["A","1"]].
          json pairs = json::array();
          const auto vars = args.opt_text_map(a.key);
          for (const auto& [k, v] : *vars) pairs.push_back({k, v});
          out[a.key] = pairs;
          break;
        }
      }
    }
    return out;
  };
}

// Registers an echo handler for every catalogue row. The tests call by name and look at the
// answer, and at `runs` to learn whether an echo handler ran at all; a test may replace single
// handlers for its own purpose.
class Routing : public ::testing::Test {
 protected:
  Routing() : dispatcher(runtime) {
    for (const auto& spec : qm::command_catalogue()) dispatcher.add(spec.name, echo_handler(spec, &runs));
  }
  // Tasks may still be using the dispatcher and the counter, both of which are destroyed before
  // the runtime, so the runtime has to be idle first.
  ~Routing() override { runtime.wait_idle(); }

  // Makes one call and blocks until it is answered. The callback refers to locals of this
  // function, so returning earlier would leave it with dangling references.
  Answer call(const std::string& name, qm::CommandPayload payload) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    std::atomic<bool> returned{false};
    dispatcher.call(name, std::move(payload), [&](qm::CommandResult r) {
      // A synchronous answer finds `returned` still false. A quick task might too, so
      // before_return says something only about synchronous commands, and only their tests read
      // it.
      promise.set_value({std::move(r), std::this_thread::get_id(), !returned.load()});
    });
    returned = true;
    return future.get();
  }
  Answer call(const std::string& name, json args) { return call(name, qm::CommandPayload{std::move(args), false}); }

  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher;
  std::atomic<int> runs{0};
};

struct ReadCase {
  const char* command;
  const char* args;  // JSON text, or "bytes" for a byte payload
  const char* error;  // expected error, or nullptr when the call runs
  const char* echo;   // expected arguments seen by the handler (JSON text) when it runs
};

// Each row is one call with either the exact error or the arguments that the handler saw. When
// several arguments are wrong, the first in catalogue order decides: resize_terminal with {}
// complains about paneId, and once that is given, about cols. An array or a bare string as the
// whole payload counts as having no keys. The echo follows catalogue order too, so members sent as
// rows, cols, cwd, paneId come back as paneId, cwd, cols, rows.
const ReadCase kReadCases[] = {
    // Missing keys, in reading order.
    {"read_file", "{}", "invalid args `path` for command `read_file`: command read_file missing required key path", nullptr},
    {"read_file", "[]", "invalid args `path` for command `read_file`: command read_file missing required key path", nullptr},
    {"read_file", "\"path\"", "invalid args `path` for command `read_file`: command read_file missing required key path", nullptr},
    {"resize_terminal", "{}", "invalid args `paneId` for command `resize_terminal`: command resize_terminal missing required key paneId", nullptr},
    {"resize_terminal", R"({"paneId":"p"})", "invalid args `cols` for command `resize_terminal`: command resize_terminal missing required key cols", nullptr},
    {"list_files", R"({"path":"/tmp"})", "invalid args `projectId` for command `list_files`: command list_files missing required key projectId", nullptr},
    {"launch_agent_for_task", R"({"agentId":"a","taskId":"t","paneId":"p"})", "invalid args `missionId` for command `launch_agent_for_task`: command launch_agent_for_task missing required key missionId", nullptr},
    {"update_settings", R"({"key":"k"})", "invalid args `value` for command `update_settings`: command update_settings missing required key value", nullptr},
    // Wrong types.
    {"read_file", R"({"path":null})", "invalid args `path` for command `read_file`: invalid type: null, expected a string", nullptr},
    {"read_file", R"({"path":5})", "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string", nullptr},
    {"read_file", R"({"path":true})", "invalid args `path` for command `read_file`: invalid type: boolean `true`, expected a string", nullptr},
    {"read_file", R"({"path":["a"]})", "invalid args `path` for command `read_file`: invalid type: sequence, expected a string", nullptr},
    {"read_file", R"({"path":{}})", "invalid args `path` for command `read_file`: invalid type: map, expected a string", nullptr},
    {"write_file", R"({"path":"a","content":1.5})", "invalid args `content` for command `write_file`: invalid type: floating point `1.5`, expected a string", nullptr},
    // Whole numbers only, in range.
    {"spawn_shell", R"({"paneId":"p","cwd":"/","cols":70000})", "invalid args `cols` for command `spawn_shell`: invalid value: integer `70000`, expected u16", nullptr},
    {"spawn_shell", R"({"paneId":"p","cwd":"/","cols":5.5})", "invalid args `cols` for command `spawn_shell`: invalid type: floating point `5.5`, expected u16", nullptr},
    {"spawn_shell", R"({"paneId":"p","cwd":"/","cols":5.0})", "invalid args `cols` for command `spawn_shell`: invalid type: floating point `5.0`, expected u16", nullptr},
    {"spawn_shell", R"({"paneId":"p","cwd":"/","rows":-1})", "invalid args `rows` for command `spawn_shell`: invalid value: integer `-1`, expected u16", nullptr},
    {"spawn_shell", R"({"paneId":"p","cwd":"/","cols":"80"})", "invalid args `cols` for command `spawn_shell`: invalid type: string \"80\", expected u16", nullptr},
    {"resize_terminal", R"({"paneId":"p","cols":65536,"rows":1})", "invalid args `cols` for command `resize_terminal`: invalid value: integer `65536`, expected u16", nullptr},
    {"resize_terminal", R"({"paneId":"p","cols":80,"rows":null})", "invalid args `rows` for command `resize_terminal`: invalid type: null, expected u16", nullptr},
    {"speech_to_text_once", R"({"timeoutSeconds":5.5})", "invalid args `timeoutSeconds` for command `speech_to_text_once`: invalid type: floating point `5.5`, expected u64", nullptr},
    {"speech_to_text_once", R"({"timeoutSeconds":-1})", "invalid args `timeoutSeconds` for command `speech_to_text_once`: invalid value: integer `-1`, expected u64", nullptr},
    {"speech_to_text_once", R"({"lang":5})", "invalid args `lang` for command `speech_to_text_once`: invalid type: integer `5`, expected a string", nullptr},
    {"run_command", R"({"paneId":"p","command":"c","cwd":"/","env":"A=1"})", "invalid args `env` for command `run_command`: invalid type: string \"A=1\", expected a map", nullptr},
    {"run_command", R"({"paneId":"p","command":"c","cwd":"/","env":{"A":1}})", "invalid args `env` for command `run_command`: invalid type: integer `1`, expected a string", nullptr},
    // Byte payloads.
    {"read_file", "bytes", "invalid args `path` for command `read_file`: command read_file expected a value for key path but the IPC call used a bytes payload", nullptr},
    {"speech_to_text_once", "bytes", "invalid args `timeoutSeconds` for command `speech_to_text_once`: command speech_to_text_once expected a value for key timeoutSeconds but the IPC call used a bytes payload", nullptr},
    {"get_settings", "bytes", nullptr, "{}"},
    {"detect_shells", "bytes", nullptr, "{}"},
    // Accepted: null for optional means absent, unknown members are ignored, edges of the ranges.
    {"spawn_shell", R"({"paneId":"p","cwd":"/","shell":null,"cols":null,"rows":null})", nullptr, R"({"paneId":"p","cwd":"/"})"},
    {"spawn_shell", R"({"paneId":"p","cwd":"/","rows":24})", nullptr, R"({"paneId":"p","cwd":"/","rows":24})"},
    {"spawn_shell", R"({"rows":0,"cols":65535,"cwd":"","paneId":"","extra":1})", nullptr, R"({"paneId":"","cwd":"","cols":65535,"rows":0})"},
    {"run_command", R"({"paneId":"p","command":"c","cwd":"/","env":null})", nullptr, R"({"paneId":"p","command":"c","cwd":"/"})"},
    {"run_command", R"({"paneId":"p","command":"c","cwd":"/","env":{"B":"2","A":"1"}})", nullptr, R"({"paneId":"p","command":"c","cwd":"/","env":[["B","2"],["A","1"]]})"},
    {"run_command", R"({"paneId":"p","command":"c","cwd":"/","env":{}})", nullptr, R"({"paneId":"p","command":"c","cwd":"/","env":[]})"},
    {"update_settings", R"({"key":"k","value":null})", nullptr, R"({"key":"k","value":null})"},
    {"update_settings", R"({"key":"k","value":{"a":[1,2]}})", nullptr, R"({"key":"k","value":{"a":[1,2]}})"},
    {"create_task", R"({"payload":"just text"})", nullptr, R"({"payload":"just text"})"},
    {"speech_to_text_once", "{}", nullptr, "{}"},
    {"speech_to_text_once", R"({"timeoutSeconds":18446744073709551615,"lang":null})", nullptr, R"({"timeoutSeconds":18446744073709551615})"},
    {"get_settings", R"({"db":1,"manager":"x","app":null})", nullptr, "{}"},
    {"read_file", R"({"path":"/x","projectId":7})", nullptr, R"({"path":"/x"})"},
    {"get_cwd", R"({"paneId":"ünï"})", nullptr, R"({"paneId":"ünï"})"},
};

TEST_F(Routing, ReadingRules) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const int runs_before = runs.load();
    const std::string text = c.args;
    // The word bytes is a marker for the table and not JSON, so it must be sorted out before
    // parsing.
    Answer a = text == "bytes" ? call(c.command, qm::CommandPayload::bytes()) : call(c.command, json::parse(text));
    if (c.error) {
      EXPECT_FALSE(a.result.ok);
      EXPECT_EQ(a.result.error, c.error);
      // Reading fails before the handler is entered, so a command never does part of its work with
      // bad arguments.
      EXPECT_EQ(runs.load(), runs_before) << "the handler must not run";
    } else {
      ASSERT_TRUE(a.result.ok) << a.result.error;
      // The expected text is parsed and dumped again, so blanks in the table do not count but the
      // order of the members does.
      EXPECT_EQ(a.result.value.dump(), json::parse(c.echo).dump());
    }
  }
}

TEST_F(Routing, IntegersBuiltInProcessReadLikeParsedOnes) {
  // In-process callers build signed integers; they must be judged by value, not by storage.
  Answer ok = call("resize_terminal", json{{"paneId", "p"}, {"cols", 80}, {"rows", std::int64_t{65535}}});
  ASSERT_TRUE(ok.result.ok) << ok.result.error;
  EXPECT_EQ(ok.result.value.dump(), R"({"paneId":"p","cols":80,"rows":65535})");
  EXPECT_EQ(call("resize_terminal", json{{"paneId", "p"}, {"cols", -1}, {"rows", 1}}).result.error,
            "invalid args `cols` for command `resize_terminal`: invalid value: integer `-1`, expected u16");
  EXPECT_EQ(call("resize_terminal", json{{"paneId", "p"}, {"cols", 1}, {"rows", 70000}}).result.error,
            "invalid args `rows` for command `resize_terminal`: invalid value: integer `70000`, expected u16");
  EXPECT_TRUE(call("speech_to_text_once", json{{"timeoutSeconds", 12}}).result.ok);
}

// Arguments that may carry a NUL: content passed on as bytes. Every other text is refused with one,
// for every row, so a command added later is covered without a check of its own.
const std::set<std::string> kNulCarriers = {
    "write_to_process input", "export_review_report content", "write_file content", "write_memory_note content",
    "create_memory_note content"};

// Gives every argument of the command, optional ones included, a value that is accepted. A test
// can then overwrite a single one and know that any error comes from it.
json well_typed_args(const qm::CommandSpec& spec) {
  json args = json::object();
  for (const auto& a : spec.args) {
    switch (a.type) {
      case qm::ArgType::Text: args[a.key] = "x"; break;
      case qm::ArgType::U16:
      case qm::ArgType::U64: args[a.key] = 1; break;
      // Null is a proper value for a JSON argument even when it is required, unlike for the other
      // types.
      case qm::ArgType::Json: args[a.key] = nullptr; break;
      case qm::ArgType::TextMap: args[a.key] = json::object(); break;
    }
  }
  return args;
}

TEST_F(Routing, NulInTextIsRefusedUnlessTheArgumentIsContent) {
  // The length is given because a literal without it would end at the NUL and leave just "P".
  const std::string with_nul("P\0x", 3);
  const std::string reason = "invalid value: a string holding a NUL character, expected a string without NUL characters";
  int carriers = 0;
  for (const auto& spec : qm::command_catalogue()) {
    for (const auto& arg : spec.args) {
      // Only texts and maps of texts are covered by this rule; numbers cannot hold a NUL, and JSON
      // values are not tested for it here.
      if (arg.type != qm::ArgType::Text && arg.type != qm::ArgType::TextMap) continue;
      const std::string where = spec.name + " " + arg.key;
      SCOPED_TRACE(where);
      std::vector<json> hostile;
      if (arg.type == qm::ArgType::Text) {
        // One text with the NUL in the middle and one that is nothing but a NUL.
        hostile.push_back(with_nul);
        hostile.push_back(std::string(1, '\0'));
      } else {
        // A map can carry the NUL in a value or in a key, and both have to be refused.
        hostile.push_back(json{{"A", with_nul}});
        hostile.push_back(json{{with_nul, "1"}});
      }
      for (const json& value : hostile) {
        json args = well_typed_args(spec);
        args[arg.key] = value;
        const int runs_before = runs.load();
        Answer a = call(spec.name, args);
        if (kNulCarriers.contains(where)) {
          ASSERT_TRUE(a.result.ok) << a.result.error;
          // The comparison takes in the whole length, so a handler that received "P" in place of
          // the three bytes would fail it.
          EXPECT_EQ(a.result.value.at(arg.key), value) << "the bytes after the NUL must arrive";
        } else {
          EXPECT_EQ(a.result.error, "invalid args `" + arg.key + "` for command `" + spec.name + "`: " + reason);
          EXPECT_EQ(runs.load(), runs_before) << "the handler must not run";
        }
      }
      if (kNulCarriers.contains(where)) ++carriers;
    }
  }
  // Every entry of the exception list must have been met in the catalogue. A misspelled or
  // outdated entry would otherwise go unnoticed.
  EXPECT_EQ(carriers, static_cast<int>(kNulCarriers.size()));
}

TEST_F(Routing, JsonArgumentDeeperThanTheLimitIsRefused) {
  // Wraps the number 1 in `depth` arrays: nested(2) is [[1]].
  auto nested = [](std::size_t depth) {
    json value = 1;
    for (std::size_t i = 0; i < depth; ++i) value = json::array({std::move(value)});
    return value;
  };
  Answer at_limit = call("update_settings", json{{"key", "k"}, {"value", nested(qm::kMaxJsonDepth)}});
  EXPECT_TRUE(at_limit.result.ok) << at_limit.result.error;
  const int runs_before = runs.load();
  for (const char* command : {"update_settings", "create_task"}) {
    json args = well_typed_args(*qm::find_command(command));
    // The object around the arrays adds one level to a value that was just accepted at the limit,
    // so this is the smallest depth to be refused. It also shows that objects and arrays count
    // alike.
    args[command == std::string("create_task") ? "payload" : "value"] = json{{"a", nested(qm::kMaxJsonDepth)}};
    EXPECT_EQ(call(command, args).result.error,
              std::string("invalid args `") + (command == std::string("create_task") ? "payload" : "value") +
                  "` for command `" + command + "`: invalid value: JSON nested deeper than 256 levels");
  }
  EXPECT_EQ(runs.load(), runs_before);
}

// Text from outside is quoted in an error at most 200 bytes long, cut at a character boundary.
TEST_F(Routing, HugeTextIsQuotedCutShort) {
  const std::string huge = "\xC3\xA9" + std::string(4u << 20, 'x');  // 4 MiB after an é
  // The é takes 2 bytes and 198 letters follow, which makes exactly 200. The ellipsis comes on top
  // of that limit and is not counted in it.
  const std::string kept = "\xC3\xA9" + std::string(198, 'x') + "\xE2\x80\xA6";
  Answer wrong = call("spawn_shell", json{{"paneId", "p"}, {"cwd", "/"}, {"cols", huge}});
  EXPECT_EQ(wrong.result.error,
            "invalid args `cols` for command `spawn_shell`: invalid type: string \"" + kept + "\", expected u16");
  // The name of an unknown command is outside text as well, and is cut by the same rule.
  Answer unknown = call(huge, json::object());
  EXPECT_EQ(unknown.result.error, "Command " + kept + " not found");
  // The letter x takes byte 1 and the é bytes 2 and 3. A limit of 2 would split the é, so the cut
  // moves back to 1 byte before the ellipsis is added.
  EXPECT_EQ(qm::cut_for_message("x\xC3\xA9", 2), "x\xE2\x80\xA6") << "never half a character";
  // A text of exactly 200 bytes fits, so nothing is cut and no ellipsis appears.
  EXPECT_EQ(qm::cut_for_message(std::string(200, 'y')), std::string(200, 'y'));
}

TEST_F(Routing, UnknownNamesAreNotFound) {
  // Facility commands are the windowed shell's; the headless driver has none, the clipboard read included.
  for (const char* name :
       {"Read_file", "read_file ", "READ_FILE", "read", "", "plugin:window|close", "plugin:clipboard-manager|read_text"}) {
    Answer a = call(name, json{{"path", "/x"}});
    EXPECT_FALSE(a.result.ok) << name;
    EXPECT_EQ(a.result.error, std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(runs.load(), 0);

  // dispatch itself lets go of the call without answering.
  bool answered = false;
  // Here lies the difference from call, which answers an unknown name with an error: dispatch
  // returns false and drops the callback, leaving the answer to its caller.
  EXPECT_FALSE(dispatcher.dispatch("Read_file", {}, [&](qm::CommandResult) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST(RoutingTable, CatalogueNameWithoutHandlerIsNotFound) {
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  // A catalogue row alone does not make a command callable; only a registered handler does.
  EXPECT_FALSE(d.routes("read_file"));
  EXPECT_EQ(qm_test::call(d, "read_file", {{"path", "/x"}}).error, "Command read_file not found");
  // Adding by name takes the argument list and the run kind from the catalogue, so a name without
  // a row is refused at registration and not at the first call.
  EXPECT_THROW(d.add("not_in_catalogue", [](const qm::CommandArgs&) { return json(); }), std::logic_error);
}

TEST(RoutingTable, ExtraCommandBesideTheCatalogue) {
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  // A complete specification stands in for the catalogue row. The false marks accountId as
  // required, and the empty last member means that no serial key orders the calls.
  qm::CommandSpec extra{"get_extra_secret", {{"accountId", qm::ArgType::Text, false}}, qm::RunKind::Task, {}};
  d.add(extra, [](const qm::CommandArgs& a) { return json("for " + a.text("accountId")); });
  auto ok = qm_test::send(d, "get_extra_secret", {{"accountId", "a1"}});
  auto bad = qm_test::send(d, "get_extra_secret");
  EXPECT_EQ(ok.get().value, json("for a1"));
  EXPECT_EQ(bad.get().error,
            "invalid args `accountId` for command `get_extra_secret`: command get_extra_secret missing required key "
            "accountId");
}

TEST_F(Routing, HandlerOutcomes) {
  // Adding a name again replaces its handler, here the echo handler that the fixture registered.
  dispatcher.add("index_memory", [](const qm::CommandArgs&) { return json(); });
  dispatcher.add("read_file", [](const qm::CommandArgs&) -> json { throw qm::CommandError("Path is not a file"); });
  // An exception other than CommandError is answered with its what() text too, instead of ending
  // the worker.
  dispatcher.add("create_file", [](const qm::CommandArgs&) -> json { throw std::runtime_error("disk full"); });
  dispatcher.add("git_diff", [](const qm::CommandArgs&) -> json { throw qm::CommandError("fatal: not a git repo"); });

  Answer empty = call("index_memory", json{{"projectId", "p"}});
  EXPECT_TRUE(empty.result.ok);
  // A handler with nothing to say still succeeds, and its answer carries null.
  EXPECT_TRUE(empty.result.value.is_null());
  EXPECT_EQ(call("read_file", json{{"path", "/x"}}).result.error, "Path is not a file");
  EXPECT_EQ(call("create_file", json{{"path", "/x"}}).result.error, "disk full");
  EXPECT_EQ(call("git_diff", json{{"path", "/x"}}).result.error, "fatal: not a git repo");
}

// ---- When and where the answer comes --------------------------------------------------------

TEST_F(Routing, SyncAnswersOnTheCallingThreadBeforeDispatchReturns) {
  for (const auto& spec : qm::command_catalogue()) {
    // Taking the synchronous rows from the catalogue itself covers a command added later without a
    // change here.
    if (spec.kind != qm::RunKind::Sync) continue;
    json args = json::object();
    for (const auto& a : spec.args) {
      const bool number = a.type == qm::ArgType::U16 || a.type == qm::ArgType::U64;
      args[a.key] = number ? json(1) : json("x");
    }
    Answer a = call(spec.name, args);
    EXPECT_TRUE(a.result.ok) << spec.name;
    EXPECT_TRUE(a.before_return) << spec.name;
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << spec.name;
  }
  // A bad argument of a synchronous command is answered inline as well.
  Answer bad = call("git_status", json::object());
  EXPECT_FALSE(bad.result.ok);
  // The error path must not go through a task either, or the caller would find no answer when
  // dispatch returns.
  EXPECT_TRUE(bad.before_return);
}

TEST_F(Routing, AsyncAnswersFromATaskAfterDispatchReturns) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<std::thread::id> handler_thread;
  dispatcher.add("read_file", [&, gate](const qm::CommandArgs&) {
    handler_thread = std::this_thread::get_id();
    // The handler waits until the test opens the gate, so the answer cannot come before dispatch
    // has returned. If dispatch ran the handler on the calling thread, this wait would never end.
    gate.wait();
    return json("text");
  });
  dispatcher.add("install_graphify", [&](const qm::CommandArgs&) {
    handler_thread = std::this_thread::get_id();
    return json("installed");
  });

  std::promise<Answer> promise;
  bool answered_during_dispatch = false;
  bool in_dispatch = true;
  std::mutex m;
  const bool handled = dispatcher.dispatch("read_file", {json{{"path", "/x"}}, false}, [&](qm::CommandResult r) {
    // The callback runs on another thread, so the lock is what lets it read in_dispatch without a
    // race.
    std::lock_guard lock(m);
    answered_during_dispatch = in_dispatch;
    promise.set_value({std::move(r), std::this_thread::get_id(), false});
  });
  {
    std::lock_guard lock(m);
    in_dispatch = false;
  }
  EXPECT_TRUE(handled);
  // Opened only after in_dispatch is cleared, so an answer that finds the flag still set must have
  // been given inside dispatch.
  release.set_value();
  Answer a = promise.get_future().get();
  EXPECT_FALSE(answered_during_dispatch);
  EXPECT_EQ(a.result.value, json("text"));
  EXPECT_NE(a.thread, std::this_thread::get_id());

  // A blocking task has no gate here; it is enough that both its handler and its answer are off
  // the calling thread.
  Answer blocking = call("install_graphify", json{{"projectPath", "/p"}});
  EXPECT_EQ(blocking.result.value, json("installed"));
  EXPECT_NE(handler_thread.load(), std::this_thread::get_id());
  EXPECT_NE(blocking.thread, std::this_thread::get_id());
}

TEST_F(Routing, AsyncArgumentErrorComesFromTheTask) {
  // Hold pane "p" busy so that the bad call queued behind it can only be answered later.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  dispatcher.add("kill_process", [gate](const qm::CommandArgs&) {
    gate.wait();
    return json();
  });
  std::promise<void> first_done;
  dispatcher.call("kill_process", {json{{"paneId", "p"}}, false}, [&](qm::CommandResult) { first_done.set_value(); });

  std::atomic<bool> answered{false};
  std::promise<qm::CommandResult> bad;
  const int runs_before = runs.load();
  // The missing input could be noticed at once, but the call shares pane "p" with the waiting kill
  // and has to take its turn.
  dispatcher.call("write_to_process", {json{{"paneId", "p"}}, false}, [&](qm::CommandResult r) {
    answered = true;
    bad.set_value(std::move(r));
  });
  // The gate is still closed, so an answer at this point would have overtaken the kill_process
  // call ahead of it.
  EXPECT_FALSE(answered.load());
  release.set_value();
  EXPECT_EQ(bad.get_future().get().error,
            "invalid args `input` for command `write_to_process`: command write_to_process missing required key "
            "input");
  // The first callback refers to a promise in this function, so it has to have run before the
  // function ends.
  first_done.get_future().wait();
  // The replaced kill_process handler does not touch the counter, so an equal count means that the
  // echo handler of write_to_process did not run.
  EXPECT_EQ(runs.load(), runs_before);
}

// ---- Order of calls that must not overtake each other ---------------------------------------

TEST_F(Routing, CallsOfOnePaneRunInOrderOthersDoNotWait) {
  std::mutex m;
  std::vector<std::string> seen;
  auto record = [&](std::string what) {
    std::lock_guard lock(m);
    seen.push_back(std::move(what));
  };
  for (const char* name : {"spawn_shell", "write_to_process", "resize_terminal", "kill_process"}) {
    dispatcher.add(name, [&, name = std::string(name)](const qm::CommandArgs& a) {
      // Early calls take longest, so an unordered runner would finish them last.
      const std::string pane = a.text("paneId");
      if (pane == "a" && a.has("input")) {
        const int n = std::stoi(a.text("input"));
        // Write 0 sleeps 200 * 40 = 8000 microseconds and write 39 only 200, about 164 ms for all
        // forty.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (40 - n)));
      }
      record(pane + ":" + name + (a.has("input") ? ":" + a.text("input") : ""));
      return json();
    });
  }

  std::vector<std::future<qm::CommandResult>> answers;
  auto send = [&](const std::string& name, json args) { answers.push_back(qm_test::send(dispatcher, name, std::move(args))); };
  std::vector<std::string> expected;
  send("spawn_shell", {{"paneId", "a"}, {"cwd", "/"}});
  expected.push_back("a:spawn_shell");
  for (int i = 0; i < 40; ++i) {
    send("write_to_process", {{"paneId", "a"}, {"input", std::to_string(i)}});
    expected.push_back("a:write_to_process:" + std::to_string(i));
  }
  send("resize_terminal", {{"paneId", "a"}, {"cols", 80}, {"rows", 24}});
  expected.push_back("a:resize_terminal");
  send("kill_process", {{"paneId", "a"}});
  expected.push_back("a:kill_process");
  // Sent last on purpose: if all calls shared one queue, this one would also finish last.
  send("kill_process", {{"paneId", "b"}});

  // Once every answer is in, all handlers have recorded their line, so `seen` can be read below
  // without the lock.
  for (auto& f : answers) {
    auto r = f.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  std::vector<std::string> of_a;
  std::size_t b_at = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].rfind("a:", 0) == 0) of_a.push_back(seen[i]);
    else b_at = i;
  }
  EXPECT_EQ(of_a, expected);
  // Pane b did not queue behind pane a's slow writes.
  EXPECT_LT(b_at, seen.size() - 1);
}

TEST_F(Routing, SavesOfOneSettingsKeyLandInOrder) {
  std::mutex m;
  std::map<std::string, json> stored;
  dispatcher.add("update_settings", [&](const qm::CommandArgs& a) {
    const int n = a.value("value").get<int>();
    // Value 0 sleeps 3000 microseconds and value 29 only 100, so without ordering an old value
    // would be stored last. The sleep comes before the lock, which leaves the ordering to the
    // dispatcher and not to this mutex.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (30 - n)));
    std::lock_guard lock(m);
    stored[a.text("key")] = a.value("value");
    return json();
  });
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < 30; ++i) {
    for (const char* key : {"workspaceState", "terminalFontSize"}) {
      answers.push_back(qm_test::send(dispatcher, "update_settings", {{"key", key}, {"value", i}}));
    }
  }
  for (auto& f : answers) EXPECT_TRUE(f.get().ok);
  // The last value sent for each key must win, although the calls for the two keys were sent in
  // turn.
  EXPECT_EQ(stored["workspaceState"], json(29));
  EXPECT_EQ(stored["terminalFontSize"], json(29));
}

// ---- Answer records -------------------------------------------------------------------------

template <std::size_t N>
std::vector<std::string> keys_of(const std::array<std::string_view, N>& keys) {
  return {keys.begin(), keys.end()};
}

// Lists the members in the order in which the object holds them, so comparing two results checks
// names and order together.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(Records, KeyOrders) {
  namespace r = qm::records;
  // The expected names are spelled out here rather than taken from the header, so renaming or
  // moving a key there makes the test fail.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {keys_of(r::kShellInfoKeys), {"id", "label", "path", "default"}},
      {keys_of(r::kProjectKeys),
       {"id", "name", "path", "framework", "packageManager", "createdAt", "updatedAt", "lastOpenedAt"}},
      {keys_of(r::kProjectSummaryKeys),
       {"path", "name", "isGitRepo", "framework", "packageManager", "languages", "scripts", "testCommands",
        "buildCommands", "importantFiles", "importantDirectories"}},
      {keys_of(r::kOpenWorkspaceResultKeys), {"project", "summary"}},
      {keys_of(r::kGitStatusKeys), {"branch", "changedFiles", "statusText", "diffStat", "diff", "diffError"}},
      {keys_of(r::kSkillKeys), {"name", "description", "path", "relativePath", "scope"}},
      {keys_of(r::kAnthropicSkillKeys), {"name", "description", "sourcePath", "sourceRelativePath", "installed"}},
      {keys_of(r::kSyncStatusKeys), {"pendingChanges", "lastSyncAt", "lastError", "configured", "keySource"}},
      {keys_of(r::kApiKeyStatusKeys), {"configured", "source"}},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

  // The builders write exactly those keys, in that order.
  EXPECT_EQ(keys_of(json(r::ShellInfo{})), keys_of(r::kShellInfoKeys));
  // Default-built records are enough, since every key is written even when its value is empty.
  EXPECT_EQ(keys_of(json(r::Project{})), keys_of(r::kProjectKeys));
  EXPECT_EQ(keys_of(json(r::ProjectSummary{})), keys_of(r::kProjectSummaryKeys));
  EXPECT_EQ(keys_of(json(r::OpenWorkspaceResult{})), keys_of(r::kOpenWorkspaceResultKeys));
  EXPECT_EQ(keys_of(json(r::GitStatus{})), keys_of(r::kGitStatusKeys));
  EXPECT_EQ(keys_of(json(r::Skill{})), keys_of(r::kSkillKeys));
  EXPECT_EQ(keys_of(json(r::AnthropicSkill{})), keys_of(r::kAnthropicSkillKeys));
  EXPECT_EQ(keys_of(json(r::SyncStatus{})), keys_of(r::kSyncStatusKeys));
  EXPECT_EQ(keys_of(json(r::ApiKeyStatus{})), keys_of(r::kApiKeyStatusKeys));
}

TEST(Records, Values) {
  namespace r = qm::records;
  EXPECT_EQ(json(r::ShellInfo{"bash", "Bash", "/bin/bash", true}).dump(),
            R"({"id":"bash","label":"Bash","path":"/bin/bash","default":true})");
  r::ProjectSummary s;
  s.path = "/p";
  s.name = "p";
  s.scripts = {{"test", "vitest"}, {"build", "vite build"}};
  s.languages = {"TypeScript"};
  const json summary = s;
  // The scripts were given as test, build and come out as build, test: they are ordered by name
  // and not by insertion.
  EXPECT_EQ(summary["scripts"].dump(), R"({"build":"vite build","test":"vitest"})");
  EXPECT_TRUE(summary["testCommands"].is_array());
  // An empty set of scripts is written as an object and not as null, so a reader can go through it
  // without a special case.
  EXPECT_EQ(json(r::ProjectSummary{})["scripts"], json::object());
  // An empty result still holds a full project object with its eight keys.
  EXPECT_EQ(json(r::OpenWorkspaceResult{})["project"].size(), 8u);
  // A missing time is written as null and its key stays in the object.
  EXPECT_EQ(json(r::SyncStatus{3, std::nullopt, "boom", false, "none"}).dump(),
            R"({"pendingChanges":3,"lastSyncAt":null,"lastError":"boom","configured":false,"keySource":"none"})");
  // The conversion also works for records inside a standard container, which becomes a JSON array.
  EXPECT_EQ(json(std::vector<r::ApiKeyStatus>{{true, "env"}}).dump(), R"([{"configured":true,"source":"env"}])");
}

}  // namespace
