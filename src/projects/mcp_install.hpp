#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
class StopSignal;
}  // namespace qm

namespace qm::projects {

// How the project-local MCP server's packages are installed. npm never runs in the project: a
// repository's .npmrc, scripts or hooks there must not run when the project is opened. It runs in
// a private folder of ours that holds only our package file and lockfile; the finished install is
// kept per lockfile hash under `cache_dir` and copied into the project, so later projects need no
// npm at all.
struct McpInstallOptions {
  std::filesystem::path cache_dir;  // the program's cache folder (AppPaths::cache_dir); empty: unknown
  // A registry that never answers must not hold the open for good.
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // Called when the open has to wait for npm: its own run, or another open's run of the same
  // lockfile (only an open that finds no install of this lockfile waits).
  std::function<void()> on_npm_start;
  // An open that finds another open installing the same packages waits for it so long at most
  // (a first install builds a native package: two to three minutes here) ...
  std::chrono::milliseconds lock_wait = std::chrono::minutes(5);
  // ... and never past the program's stop; null: no stop.
  StopSignal* stop = nullptr;
};

inline constexpr const char* kInstallErrorFile = ".install-error.txt";
// The file of ours in every node_modules we install; its text is keyed by a secret of this
// machine's cache, so a node_modules shipped inside a repository cannot pass for ours.
inline constexpr const char* kInstallMarkFile = ".quillmoor-install";

// Makes server_folder/node_modules our install of this package file and lockfile: kept when it
// bears our mark, else removed and replaced (whatever stood there). Installs of one lockfile run
// one at a time, across processes too; npm gets the system's Node headers where they are
// installed. Never throws. Answers nothing on success (and removes .install-error.txt), or the
// report it left in .install-error.txt; a failed install leaves node_modules holding only a
// stand-in tsx that says so.
std::optional<std::string> install_mcp_server_packages(const std::filesystem::path& server_folder,
                                                       std::string_view package_json, std::string_view lockfile,
                                                       const McpInstallOptions& options);

// Ends every install running now (npm with its process group) and removes its work folder in
// the cache; for the end of the program.
void end_mcp_installs();

}  // namespace qm::projects
