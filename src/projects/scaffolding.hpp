#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "projects/mcp_install.hpp"

namespace qm::projects {

// Where the running program finds the MCP server template (the repository's top-level mcp/
// folder): <resource_dir>/mcp in an installed program (share/quillmoor/mcp), else
// <resource_dir>/../mcp, the source tree's mcp/ beside its resources/. Answers the first of the
// two that is a folder, else the installed one (so the error names it).
std::filesystem::path find_mcp_template_dir(const std::filesystem::path& resource_dir);

// Lays a project's .quillmoor scaffolding down (or repairs it) when the project is opened: the
// memory, missions, logs and tmp folders, config.json (when missing or empty), .gitignore, the
// MCP server package copied from `template_dir` (its three sources, tsconfig.json and
// package-lock.json) with package.json and README.md, the install of its packages, then the
// servers' start scripts (mcp_lines.hpp), mcp.json and codex-mcp.toml. The server folder keeps
// nothing else, and the names of the server's database hold a regular file or nothing. Opens of
// one project wait for each other. Every file is replaced whole (a temporary file and a rename).
// `project_path` is the project root (filesystem/project_root.hpp), which paths are taken below.
// Every folder on the way must be a real folder and no file is written through a symbolic link.
// The first failing step throws CommandError with its text; what was done before stays. A
// failed package install does not fail it. Without a cache folder in `options.install` the
// install fails at once (the program's own comes from its paths, resolved at start).
struct ScaffoldOptions {
  McpInstallOptions install;
  // After the package install: nothing, or the report it left in .install-error.txt.
  std::function<void(const std::optional<std::string>& install_error)> on_install_done;
};
void scaffold_project(const std::filesystem::path& project_path, const std::filesystem::path& template_dir,
                      const ScaffoldOptions& options = {});

}  // namespace qm::projects
