#pragma once
#include <string>

#include "core/records.hpp"

namespace qm {
struct AppPaths;
class AppHandle;
class Dispatcher;
class EventSink;
class StopSignal;
}  // namespace qm

namespace qm::projects {

// Opens a project folder: resolves its root once (refusing a path that names no folder), removes
// what a crash left of our writes, writes the scaffolding below the root with the template and
// cache of `paths` (the program's, resolved at start), then scans the folder once and answers a
// new Project from that scan (a new id and time at every open; `path` as given). Throws
// CommandError: the refusal, the scaffolding's text, or the system's. With a sink, the MCP
// server install raises kMcpInstallEvent {projectPath, status: "installing" | "failed",
// message}. A wait for another install of the server's packages ends at `stop`.
inline constexpr const char* kMcpInstallEvent = "mcp-server-install";

// The refusal is "Project path is not a directory".
records::Project open_project_dir(const std::string& path, const AppPaths& paths, EventSink* sink = nullptr,
                                  StopSignal* stop = nullptr);

// The same open answering the scan too; the refusal is the scan's "Directory does not exist".
records::OpenWorkspaceResult open_workspace(const std::string& path, const AppPaths& paths, EventSink* sink = nullptr,
                                            StopSignal* stop = nullptr);

// pick_project_directory, open_workspace, open_project, scan_project, detect_package_manager;
// the opens scaffold with the program's paths and end their waits at the program's stop.
void register_project_commands(Dispatcher& dispatcher, AppHandle& app, StopSignal& stop);

}  // namespace qm::projects
