/*
 * Turns plain structs into JSON objects through one to_json overload per struct, which nlohmann
 * finds by argument-dependent lookup, so an overload must stay in its record's namespace. Keys
 * come out in the order an overload inserts them, because json here is the ordered variant. The
 * key arrays spell out that same order a second time, so a key that is added, renamed or moved has
 * to change in both places.
 */
#pragma once
// The records that commands answer with. The page reads their keys in a fixed order, so every
// handler builds them through these types (`json j = record;`) instead of writing keys by hand.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::records {

// The size is written by hand: a name too many does not compile, but one too few leaves an empty
// string_view at the end.
inline constexpr std::array<std::string_view, 4> kShellInfoKeys{"id", "label", "path", "default"};
inline constexpr std::array<std::string_view, 8> kProjectKeys{
    "id", "name", "path", "framework", "packageManager", "createdAt", "updatedAt", "lastOpenedAt"};
inline constexpr std::array<std::string_view, 11> kProjectSummaryKeys{
    "path",         "name",          "isGitRepo",      "framework",           "packageManager", "languages",
    "scripts",      "testCommands",  "buildCommands",  "importantFiles",      "importantDirectories"};
inline constexpr std::array<std::string_view, 2> kOpenWorkspaceResultKeys{"project", "summary"};
inline constexpr std::array<std::string_view, 6> kGitStatusKeys{"branch", "changedFiles", "statusText", "diffStat",
                                                                "diff",   "diffError"};
inline constexpr std::array<std::string_view, 5> kSkillKeys{"name", "description", "path", "relativePath", "scope"};
inline constexpr std::array<std::string_view, 5> kAnthropicSkillKeys{"name", "description", "sourcePath",
                                                                     "sourceRelativePath", "installed"};
inline constexpr std::array<std::string_view, 5> kSyncStatusKeys{"pendingChanges", "lastSyncAt", "lastError",
                                                                 "configured", "keySource"};
inline constexpr std::array<std::string_view, 2> kApiKeyStatusKeys{"configured", "source"};

struct ShellInfo {
  std::string id;
  std::string label;
  std::string path;
  // Written as "default", which C++ reserves as a keyword.
  bool is_default = false;
};

// A field left unset answers as "", not null, since plain strings have no absent state; the times
// are text too and are passed on as given.
struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string framework;
  std::string package_manager;
  std::string created_at;
  std::string updated_at;
  std::string last_opened_at;
};

struct ProjectSummary {
  std::string path;
  std::string name;
  bool is_git_repo = false;
  std::string framework;
  std::string package_manager;
  std::vector<std::string> languages;
  std::map<std::string, std::string> scripts;  // byte order of the names
  std::vector<std::string> test_commands;
  std::vector<std::string> build_commands;
  std::vector<std::string> important_files;
  std::vector<std::string> important_directories;
};

struct OpenWorkspaceResult {
  Project project;
  ProjectSummary summary;
};

// Filling diff_error does not clear diff or drop its key: both are sent as they stand, so the
// handler decides what each holds.
struct GitStatus {
  std::string branch;
  std::vector<std::string> changed_files;
  std::string status_text;
  std::string diff_stat;
  std::string diff;
  // Why the diff or its summary was left out (git's words, or the limit's): shown in its place.
  std::string diff_error;
};

struct Skill {
  std::string name;
  std::string description;
  std::string path;
  std::string relative_path;
  std::string scope;  // "system" or "workspace"
};

// The paths go out as "sourcePath" and "sourceRelativePath", where Skill says "path" and
// "relativePath", so one record cannot stand in for the other.
struct AnthropicSkill {
  std::string name;
  std::string description;
  std::string source_path;
  std::string source_relative_path;
  bool installed = false;
};

struct SyncStatus {
  std::int64_t pending_changes = 0;
  // Absent means null in the answer, with the key still there; an empty string would be sent as
  // "".
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_error;
  bool configured = false;
  std::string key_source;  // "env", "keychain" or "none"
};

struct ApiKeyStatus {
  bool configured = false;
  std::string source;  // "env", "keychain" or "none"
};

namespace detail {
inline json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
}  // namespace detail

inline void to_json(json& j, const ShellInfo& r) {
  // Braced pairs whose first items are strings become an object, not an array of arrays; the other
  // overloads written this way rely on the same rule.
  j = json{{"id", r.id}, {"label", r.label}, {"path", r.path}, {"default", r.is_default}};
}

inline void to_json(json& j, const Project& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"path", r.path},
           {"framework", r.framework},
           {"packageManager", r.package_manager},
           {"createdAt", r.created_at},
           {"updatedAt", r.updated_at},
           {"lastOpenedAt", r.last_opened_at}};
}

inline void to_json(json& j, const ProjectSummary& r) {
  // Starts as an object so that a project without scripts answers {} and not null. Names go in by
  // the map's order: "Test" before "build", as capitals sort first.
  json scripts = json::object();
  for (const auto& [name, command] : r.scripts) scripts[name] = command;
  j = json{{"path", r.path},
           {"name", r.name},
           {"isGitRepo", r.is_git_repo},
           {"framework", r.framework},
           {"packageManager", r.package_manager},
           {"languages", r.languages},
           {"scripts", std::move(scripts)},
           {"testCommands", r.test_commands},
           {"buildCommands", r.build_commands},
           {"importantFiles", r.important_files},
           {"importantDirectories", r.important_directories}};
}

inline void to_json(json& j, const OpenWorkspaceResult& r) {
  j = json::object();
  // Assigning a record runs its own to_json, so a key added to Project shows up inside "project"
  // with no change here.
  j["project"] = r.project;
  j["summary"] = r.summary;
}

inline void to_json(json& j, const GitStatus& r) {
  // Strings are copied unchecked; the library's dump throws on invalid UTF-8 by default, so git's
  // output has to be UTF-8 by the time it is printed.
  j = json{{"branch", r.branch},
           {"changedFiles", r.changed_files},
           {"statusText", r.status_text},
           {"diffStat", r.diff_stat},
           {"diff", r.diff},
           {"diffError", r.diff_error}};
}

inline void to_json(json& j, const Skill& r) {
  j = json{{"name", r.name},
           {"description", r.description},
           {"path", r.path},
           {"relativePath", r.relative_path},
           {"scope", r.scope}};
}

inline void to_json(json& j, const AnthropicSkill& r) {
  j = json{{"name", r.name},
           {"description", r.description},
           {"sourcePath", r.source_path},
           {"sourceRelativePath", r.source_relative_path},
           {"installed", r.installed}};
}

inline void to_json(json& j, const SyncStatus& r) {
  // An untouched record gives 0, null, null, false and "". That last value is none of the three
  // key sources, so the handler has to set it.
  j = json{{"pendingChanges", r.pending_changes},
           {"lastSyncAt", detail::text_or_null(r.last_sync_at)},
           {"lastError", detail::text_or_null(r.last_error)},
           {"configured", r.configured},
           {"keySource", r.key_source}};
}

inline void to_json(json& j, const ApiKeyStatus& r) {
  j = json{{"configured", r.configured}, {"source", r.source}};
}

}  // namespace qm::records
