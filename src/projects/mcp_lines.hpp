#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qm::projects {

// How the agent tools start the two MCP servers. Their lines (mcp.json, codex-mcp.toml and the
// codex flags of the page) are fixed text: the system's /bin/sh with one of two start scripts in
// the server package, which every open writes with this machine's programs. npm and npx put
// node_modules/.bin of the folder they run in and of every folder above it first on the search
// path, and tsx and the browser server start with `#!/usr/bin/env node`, so neither runs the
// project's server the usual way: a node or tsx that the repository ships would run instead.
//
// - quillmoor: the absolute node on the server's own installed tsx, in the server folder, with
//   the package's own tsconfig.json; no npm.
// - playwright: that node runs npx (`-y @playwright/mcp@latest`) from a private folder of ours
//   in the cache, with a search path of the node's folder and the absolute folders of PATH.
inline constexpr const char* kQuillmoorStartScript = "start-quillmoor-mcp.sh";
inline constexpr const char* kPlaywrightStartScript = "start-playwright-mcp.sh";

// The programs the scripts start, found when the project is opened.
struct McpPrograms {
  std::optional<std::string> node;     // absolute, from the absolute folders of PATH
  std::optional<std::string> npx_cli;  // npx's own script (links resolved), run by that node
  std::filesystem::path npx_folder;    // where npx runs; empty when there is no cache folder
};

// The node and npx of this process's PATH (absolute folders only); `cache_dir` (may be empty)
// holds the folder npx runs in, made here.
McpPrograms find_mcp_programs(const std::filesystem::path& cache_dir);

// The start scripts' texts. A program that was not found makes a script that says so and fails.
std::string quillmoor_start_script(const McpPrograms& programs);
std::string playwright_start_script(const McpPrograms& programs);

}  // namespace qm::projects
