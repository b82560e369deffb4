#pragma once
#include <string>

#include "core/records.hpp"

namespace qm {
class AppHandle;
class Dispatcher;
class EventSink;
class StopSignal;
}  // namespace qm

namespace qm::projects {

// Writes the project scaffolding into the folder, scans it and answers a new Project (a new id
// and time at every open; `path` as given). Throws CommandError "Project path is not a
// directory", the scaffolding's text, or the scan's. With a sink, the MCP server install raises
// kMcpInstallEvent {projectPath, status: "installing" | "failed", message}. A wait for another
// install of the server's packages ends at `stop`.
inline constexpr const char* kMcpInstallEvent = "mcp-server-install";
records::Project open_project_dir(const std::string& path, EventSink* sink = nullptr, StopSignal* stop = nullptr);

// Scans first (so a missing folder is "Directory does not exist"), then opens.
records::OpenWorkspaceResult open_workspace(const std::string& path, EventSink* sink = nullptr,
                                            StopSignal* stop = nullptr);

// pick_project_directory, open_workspace, open_project, scan_project, detect_package_manager;
// the opens end their waits at the program's stop.
void register_project_commands(Dispatcher& dispatcher, AppHandle& app, StopSignal& stop);

}  // namespace qm::projects
