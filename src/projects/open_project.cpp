#include "projects/open_project.hpp"

#include <chrono>
#include <filesystem>

#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/project_root.hpp"
#include "projects/project_scan.hpp"
#include "projects/scaffolding.hpp"

namespace qm::projects {
namespace fs = std::filesystem;

using filesystem::find_project_root;
using filesystem::find_real_folder;
using filesystem::kNotADirectory;
using filesystem::remove_stale_temporaries;

namespace {

// The one look at the folder an open makes: everything after it works below this root.
fs::path root_or_refuse(const std::string& path, const char* refusal) {
  auto root = find_project_root(path);
  if (!root) throw CommandError(refusal);
  return std::move(*root);
}

// The page hears when the first open of the MCP server's packages waits for npm, and how an
// install failed (agents then start without that server).
ScaffoldOptions scaffold_options(const std::string& path, const AppPaths& paths, EventSink* sink, StopSignal* stop) {
  ScaffoldOptions options;
  options.install.cache_dir = paths.cache_dir;
  options.install.stop = stop;
  if (!sink) return options;
  auto emit = [sink, path](const char* status, const std::optional<std::string>& message) {
    json payload = {{"projectPath", path}, {"status", status}, {"message", message ? json(*message) : json()}};
    try {
      sink->emit_to_all(kMcpInstallEvent, payload);
    } catch (...) {
      // The page only misses word of the install; the open goes on.
    }
  };
  options.install.on_npm_start = [emit] { emit("installing", std::nullopt); };
  options.on_install_done = [emit](const std::optional<std::string>& error) {
    if (error) emit("failed", error->substr(0, 4000));
  };
  return options;
}

// What a crash left of our file writes goes at every open, from the folders the program writes
// its users' files into (real folders only: a link there is the scaffolding's to refuse).
void remove_stale_writes(const fs::path& root) {
  remove_stale_temporaries(root);
  for (const char* folder : {".quillmoor", ".quillmoor/memory", ".quillmoor/missions"}) {
    try {
      if (auto real = find_real_folder(root, folder)) remove_stale_temporaries(*real);
    } catch (const CommandError&) {
    }
  }
}

records::Project new_project(const std::string& path, const records::ProjectSummary& scanned) {
  records::Project project;
  project.created_at = rfc3339_utc(std::chrono::system_clock::now());
  project.updated_at = project.created_at;
  project.last_opened_at = project.created_at;
  project.id = new_uuid_v4();
  project.name = scanned.name;
  project.framework = scanned.framework;
  project.package_manager = scanned.package_manager;
  project.path = path;
  return project;
}

// The scan comes after the scaffolding (which it passes over), so the record and the answered
// summary are of one look at the folder.
records::OpenWorkspaceResult open_folder(const std::string& path, const fs::path& root, const AppPaths& paths,
                                         EventSink* sink, StopSignal* stop) {
  remove_stale_writes(root);
  scaffold_project(root, find_mcp_template_dir(paths.resource_dir), scaffold_options(path, paths, sink, stop));
  records::ProjectSummary summary = scan_folder(path, root);
  records::Project project = new_project(path, summary);
  return {std::move(project), std::move(summary)};
}

}  // namespace

records::Project open_project_dir(const std::string& path, const AppPaths& paths, EventSink* sink, StopSignal* stop) {
  return open_folder(path, root_or_refuse(path, kNotADirectory), paths, sink, stop).project;
}

records::OpenWorkspaceResult open_workspace(const std::string& path, const AppPaths& paths, EventSink* sink,
                                            StopSignal* stop) {
  return open_folder(path, root_or_refuse(path, kDirectoryDoesNotExist), paths, sink, stop);
}

void register_project_commands(Dispatcher& dispatcher, AppHandle& app, StopSignal& stop) {
  dispatcher.add("pick_project_directory", [&app](const CommandArgs&) {
    const auto picked = app.pick_directory();
    return picked ? json(*picked) : json(nullptr);
  });
  dispatcher.add("open_workspace", [&app, &stop](const CommandArgs& args) {
    return json(open_workspace(args.text("path"), app.paths(), &app, &stop));
  });
  dispatcher.add("open_project", [&app, &stop](const CommandArgs& args) {
    return json(open_project_dir(args.text("path"), app.paths(), &app, &stop));
  });
  dispatcher.add("scan_project", [](const CommandArgs& args) { return json(scan_project(args.text("path"))); });
  dispatcher.add("detect_package_manager",
                 [](const CommandArgs& args) { return json(detect_package_manager(args.text("path"))); });
}

}  // namespace qm::projects
