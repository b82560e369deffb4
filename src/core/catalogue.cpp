/*
 * Holds the one table that says which commands exist, which arguments each takes and how it is to
 * be run. Small helpers build the argument entries, the table is built on first use, and lookups
 * hand out pointers into it. CommandArgs::read walks a row's arguments to check a call, so a
 * change to a key or type here changes which calls are accepted.
 */
#include "core/catalogue.hpp"

namespace qm {
namespace {

// The third value is the optional flag. Left false, an absent key or a null fails the call; the
// opt_ helpers set it, and then both count as not given.
ArgSpec text(std::string key) { return {std::move(key), ArgType::Text, false}; }
ArgSpec opt_text(std::string key) { return {std::move(key), ArgType::Text, true}; }
// The fourth value lifts the NUL check, so this belongs only on text that is passed on as bytes
// and never becomes a path, a name or a C string.
ArgSpec content(std::string key) { return {std::move(key), ArgType::Text, false, true}; }
// Accepts 0 to 65535: zero passes the check, while 65536 and -1 are refused before the command
// sees them.
ArgSpec u16(std::string key) { return {std::move(key), ArgType::U16, false}; }
ArgSpec opt_u16(std::string key) { return {std::move(key), ArgType::U16, true}; }
ArgSpec u64(std::string key) { return {std::move(key), ArgType::U64, false}; }
ArgSpec opt_u64(std::string key) { return {std::move(key), ArgType::U64, true}; }
// Accepts every JSON kind, null included, but the key must still be present: update_settings with
// "value": null passes, without "value" it fails. Only the nesting depth is limited.
ArgSpec any(std::string key) { return {std::move(key), ArgType::Json, false}; }
ArgSpec opt_text_map(std::string key) { return {std::move(key), ArgType::TextMap, true}; }

constexpr RunKind S = RunKind::Sync;
constexpr RunKind T = RunKind::Task;
constexpr RunKind TB = RunKind::TaskBlocking;

// Columns are name, arguments, run kind and serial key. Arguments are checked in the order listed,
// so a resize_terminal call that lacks both sizes is reported for cols, not rows.
std::vector<CommandSpec> build() {
  // Serial key of the commands that start, feed, resize or end a pane. Two write_to_process calls
  // for the same pane keep their order, so typed input does not get swapped; calls for different
  // panes need not wait for each other.
  const std::string pane = "paneId";
  // A serial key has to repeat the key of an argument in its own row, as "key" does for
  // update_settings; {} leaves the command without ordering.
  return {
      {"get_settings", {}, T, {}},
      {"update_settings", {text("key"), any("value")}, T, "key"},
      {"create_mission", {any("payload")}, T, {}},
      {"update_mission", {any("payload")}, T, {}},
      {"create_task", {any("payload")}, T, {}},
      {"update_task", {any("payload")}, T, {}},
      {"assign_task", {text("taskId"), text("agentId")}, T, {}},
      {"create_agent", {any("payload")}, T, {}},
      {"update_agent", {any("payload")}, T, {}},
      {"get_cwd", {text("paneId")}, S, {}},
      {"get_cwds", {}, S, {}},
      {"detect_shells", {}, S, {}},
      // What a page that loads while panes run re-attaches to.
      {"list_live_panes", {}, S, {}},
      {"spawn_shell", {text("paneId"), text("cwd"), opt_text("shell"), opt_u16("cols"), opt_u16("rows")}, T, pane},
      {"run_command",
       {text("paneId"), text("command"), text("cwd"), opt_u16("cols"), opt_u16("rows"), opt_text_map("env")}, T, pane},
      {"write_to_process", {text("paneId"), content("input")}, T, pane},
      {"resize_terminal", {text("paneId"), u16("cols"), u16("rows")}, T, pane},
      {"kill_process", {text("paneId")}, T, pane},
      // The page has drawn this much of a pane's output: the back-end reads on (see PaneFlow).
      {"ack_terminal_output", {text("paneId"), u64("processId"), u64("chars")}, S, {}},
      {"launch_agent_for_task", {text("agentId"), text("missionId"), text("taskId"), text("paneId")}, T, {}},
      {"export_review_report", {text("projectPath"), text("title"), content("content")}, T, {}},
      {"pick_project_directory", {}, T, {}},
      {"open_workspace", {text("path")}, TB, {}},
      {"open_project", {text("path")}, TB, {}},
      {"scan_project", {text("path")}, S, {}},
      {"detect_package_manager", {text("path")}, S, {}},
      {"list_files", {text("projectId"), text("path")}, S, {}},
      {"read_file", {text("path")}, T, {}},
      {"write_file", {text("path"), content("content")}, T, {}},
      {"create_file", {text("path")}, T, {}},
      {"create_folder", {text("path")}, T, {}},
      {"rename_path", {text("oldPath"), text("newPath")}, T, {}},
      {"delete_path", {text("path")}, T, {}},
      {"git_status", {text("path")}, S, {}},
      {"git_diff", {text("path")}, S, {}},
      {"git_diff_stat", {text("path")}, S, {}},
      {"git_changed_files", {text("path")}, S, {}},
      {"list_skills", {text("projectPath")}, T, {}},
      {"list_anthropic_skills", {text("projectPath")}, TB, {}},
      {"install_anthropic_skill", {text("projectPath"), text("sourceRelativePath")}, TB, {}},
      {"list_memory_notes", {text("projectPath"), text("query")}, T, {}},
      {"read_memory_note", {text("projectPath"), text("title")}, T, {}},
      {"write_memory_note", {text("projectPath"), text("title"), content("content")}, T, {}},
      {"create_memory_note", {text("projectId"), text("title"), content("content")}, T, {}},
      {"index_memory", {text("projectId")}, T, {}},
      {"search_memory", {text("projectId"), text("query")}, T, {}},
      {"install_graphify", {text("projectPath")}, TB, {}},
      // Both read the keyring, so they run where no task waits for it.
      {"cloud_sync_status", {}, TB, {}},
      {"cloud_sync_now", {}, TB, {}},
      {"cloud_sync_api_key_status", {}, TB, {}},
      {"set_cloud_sync_api_key", {text("apiKey")}, TB, {}},
      {"delete_cloud_sync_api_key", {}, TB, {}},
      {"speech_to_text_once", {opt_u64("timeoutSeconds"), opt_text("lang")}, TB, {}},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_catalogue() {
  // Built once, even when several threads make the first call together, and const afterwards, so
  // readers need no lock and pointers to its rows stay valid while the program runs.
  static const std::vector<CommandSpec> table = build();
  return table;
}

// The match is exact and case-sensitive, and an unknown name gives nullptr, which the caller must
// test. Were a name listed twice, the first row would win.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_catalogue()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace qm
