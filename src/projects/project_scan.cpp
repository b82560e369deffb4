/*
 * Describes a project folder from its marker files, a depth-limited walk and the root
 * package.json, without running anything in it. scan_project resolves the root and hands it to
 * scan_folder, which fills one ProjectSummary. The walk yields languages, folders and notable
 * files, while direct lookups in the root settle the package manager and framework. Order matters
 * in scan_folder: the scripts and the package manager must be known before the React fallback and
 * the test and build commands, which are built from them.
 */
#include "projects/project_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "core/command_error.hpp"
#include "core/json_limits.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/project_root.hpp"
#include "filesystem/tree_walk.hpp"

namespace qm::projects {

using filesystem::EntryKind;
using filesystem::WalkEntry;
using filesystem::WalkOptions;
using filesystem::find_project_root;
using filesystem::join_path;
using filesystem::keep_walk_entry;
using filesystem::last_path_name;
using filesystem::read_regular_file;
using filesystem::real_path_inside;
using filesystem::walk_tree;

namespace {

constexpr int kScanDepth = 4;
// Far above any real package.json; a bigger one only leaves the scripts out.
constexpr std::size_t kPackageJsonLimit = 8u << 20;

constexpr std::array<std::string_view, 9> kImportantFiles{"README.md",      "Cargo.toml",      "package.json",
                                                          ".env.example",   "tsconfig.json",   "composer.json",
                                                          "pyproject.toml", "tauri.conf.json", "requirements.txt"};

struct Marker {
  const char* entry;
  const char* result;
};
constexpr std::array<Marker, 10> kPackageManagers{{{"pnpm-lock.yaml", "pnpm"},
                                                   {"yarn.lock", "yarn"},
                                                   {"bun.lockb", "bun"},
                                                   {"bun.lock", "bun"},
                                                   {"package.json", "npm"},
                                                   {"Cargo.toml", "cargo"},
                                                   {"pyproject.toml", "poetry"},
                                                   {"requirements.txt", "pip"},
                                                   {"composer.json", "composer"},
                                                   {"go.mod", "go"}}};

// Also first match wins. A folder with src-tauri and vite.config.ts is "Tauri", and one with
// vite.config.ts and Cargo.toml is "Vite"; moving the broader markers up would hide the specific
// ones.
constexpr std::array<Marker, 8> kFrameworks{{{"src-tauri", "Tauri"},
                                             {"next.config.js", "Next.js"},
                                             {"next.config.mjs", "Next.js"},
                                             {"vite.config.ts", "Vite"},
                                             {"vite.config.js", "Vite"},
                                             {"Cargo.toml", "Rust"},
                                             {"manage.py", "Django"},
                                             {"artisan", "Laravel"}}};

// stat follows links, so a dangling link counts as absent. The entry's kind is not checked, which
// lets one test serve folders such as src-tauri and a .git that is a file, as in a git worktree.
bool exists_in(const std::string& folder, std::string_view name) {
  struct stat st {};
  return ::stat(join_path(folder, name).c_str(), &st) == 0;
}

const char* language_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".py" has no language, while "types.d.ts"
  // is cut at its last dot and gives "ts". The comparison is case-sensitive.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "ts" || ext == "tsx") return "TypeScript";
  if (ext == "js" || ext == "jsx") return "JavaScript";
  if (ext == "rs") return "Rust";
  if (ext == "py") return "Python";
  if (ext == "go") return "Go";
  if (ext == "rb") return "Ruby";
  if (ext == "php") return "PHP";
  if (ext == "css") return "CSS";
  return nullptr;
}

bool is_important_file(std::string_view name) {
  if (std::find(kImportantFiles.begin(), kImportantFiles.end(), name) != kImportantFiles.end()) return true;
  // The prefix takes in variants that kFrameworks does not list: vite.config.mts is listed as
  // important yet does not make the framework "Vite".
  return name.starts_with("vite.config.") || name.starts_with("next.config.");
}

std::map<std::string, std::string> read_scripts(const std::string& root) {
  std::map<std::string, std::string> scripts;
  // A package.json that links out of the project is not read.
  const auto file = real_path_inside(join_path(root, "package.json"), root);
  if (!file) return scripts;
  std::string text;
  try {
    // The path is already resolved, so no link needs following here.
    text = read_regular_file(*file, kPackageJsonLimit, /*follow_links=*/false);
  } catch (const CommandError&) {
    return scripts;
  }
  if (!is_valid_utf8(text)) return scripts;
  // A plain (sorted) json: ordered objects look keys up linearly, too slow for a hostile file.
  const nlohmann::json doc = parse_json_limited<nlohmann::json>(text);
  if (doc.is_discarded() || !doc.is_object()) return scripts;
  const auto it = doc.find("scripts");
  if (it == doc.end() || !it->is_object()) return scripts;
  for (const auto& [name, command] : it->items()) {
    // An entry that is not a string is skipped alone; the other scripts are kept.
    if (command.is_string()) scripts.emplace(name, command.get<std::string>());
  }
  return scripts;
}

// The folders this program writes into a project: its scaffolding, graphify's output and the
// skills cache (with a clone in flight beside it). A project is not what the program put there.
bool written_by_this_program(std::string_view relative) {
  constexpr std::string_view kSkillsCache = ".codex/.cache/anthropic-skills";
  constexpr std::string_view kSkillsClone = ".codex/.cache/.anthropic-skills-";
  // Only the clone's own folder matches: ".codex/.cache/.anthropic-skills-x" does, but
  // ".codex/.cache/.anthropic-skills-x/docs" has a slash after the prefix and does not. The other
  // names are compared as whole relative paths, so a nested "packages/a/.graphify" is not passed
  // over.
  return relative == ".quillmoor" || relative == ".graphify" || relative == kSkillsCache ||
         (relative.starts_with(kSkillsClone) && relative.find('/', kSkillsClone.size()) == std::string_view::npos);
}

}  // namespace

std::string detect_package_manager(const std::string& path) {
  for (const Marker& m : kPackageManagers) {
    if (exists_in(path, m.entry)) return m.result;
  }
  return "unknown";
}

std::string project_name(const std::string& path) {
  const auto name = last_path_name(path);
  if (!name || !is_valid_utf8(*name)) return "project";
  return std::string(*name);
}

bool scripts_mention_react(const std::map<std::string, std::string>& scripts) {
  return std::any_of(scripts.begin(), scripts.end(),
                     [](const auto& s) { return s.second.find("react") != std::string::npos; });
}

records::ProjectSummary scan_project(const std::string& path) {
  const auto root = find_project_root(path);
  if (!root) throw CommandError(kDirectoryDoesNotExist);
  return scan_folder(path, *root);
}

records::ProjectSummary scan_folder(const std::string& path, const std::filesystem::path& root) {
  const std::string folder = root.string();
  records::ProjectSummary summary;
  summary.path = path;
  summary.name = project_name(path);
  summary.is_git_repo = exists_in(folder, ".git");

  std::set<std::string> languages;  // byte order
  const WalkOptions walk{kScanDepth, &keep_walk_entry, &written_by_this_program, path};
  // Folder paths are listed down to depth 2 even when their bytes are not UTF-8, made printable by
  // lossy_utf8. A file whose own name is not UTF-8 is left out of the important files but can
  // still add its language.
  walk_tree(folder, walk, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Folder) {
      if (e.depth <= 2) summary.important_directories.push_back(lossy_utf8(e.relative));
      return;
    }
    if (is_important_file(e.name) && is_valid_utf8(e.name)) summary.important_files.push_back(lossy_utf8(e.relative));
    if (const char* language = language_of(e.name)) languages.insert(language);
  });
  summary.languages.assign(languages.begin(), languages.end());

  summary.scripts = read_scripts(folder);
  summary.package_manager = detect_package_manager(folder);

  summary.framework = "unknown";
  for (const Marker& m : kFrameworks) {
    if (exists_in(folder, m.entry)) {
      summary.framework = m.result;
      break;
    }
  }
  // React has no marker file, so it is tried only when no marker matched; "react-scripts start" is
  // enough, but dependencies are not looked at.
  if (summary.framework == "unknown" && scripts_mention_react(summary.scripts)) summary.framework = "React";

  for (const char* script : {"test", "lint", "typecheck"}) {
    // Scripts come from the root package.json, whose place in kPackageManagers keeps the prefix to
    // pnpm, yarn, bun or npm. With bun.lock and a "lint" script this adds "bun run lint".
    if (summary.scripts.contains(script)) summary.test_commands.push_back(summary.package_manager + " run " + script);
  }
  // Tested apart from package_manager, which names one tool only: a folder with a package.json
  // "test" script and Cargo.toml gets both "npm run test" and "cargo test".
  const bool cargo = exists_in(folder, "Cargo.toml");
  if (cargo) summary.test_commands.emplace_back("cargo test");
  if (exists_in(folder, "go.mod")) summary.test_commands.emplace_back("go test ./...");
  // One condition for both files, so a project that has both gets the command once.
  if (exists_in(folder, "pyproject.toml") || exists_in(folder, "requirements.txt")) {
    summary.test_commands.emplace_back("python -m pytest");
  }

  if (summary.scripts.contains("build")) summary.build_commands.push_back(summary.package_manager + " run build");
  if (cargo) summary.build_commands.emplace_back("cargo build");
  return summary;
}

}  // namespace qm::projects
