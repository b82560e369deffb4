#include "projects/open_project.hpp"

#include <sys/stat.h>

#include <chrono>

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

using filesystem::find_real_folder;
using filesystem::kNotADirectory;
using filesystem::project_root;
using filesystem::remove_stale_temporaries;

namespace {

// The page hears when the first open of the MCP server's packages waits for npm, and how an
// install failed (agents then start without that server).
ScaffoldOptions scaffold_options(const std::string& path, EventSink* sink, StopSignal* stop) {
  ScaffoldOptions options;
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
void remove_stale_writes(const std::string& path) {
  const std::filesystem::path root = project_root(path);
  remove_stale_temporaries(root);
  for (const char* folder : {".quillmoor", ".quillmoor/memory", ".quillmoor/missions"}) {
    try {
      if (auto real = find_real_folder(root, folder)) remove_stale_temporaries(*real);
    } catch (const CommandError&) {
    }
  }
}

}  // namespace

records::Project open_project_dir(const std::string& path, EventSink* sink, StopSignal* stop) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CommandError(kNotADirectory);

  remove_stale_writes(path);
  scaffold_project(path, scaffold_options(path, sink, stop));

  records::Project project;
  project.created_at = rfc3339_utc(std::chrono::system_clock::now());
  project.updated_at = project.created_at;
  project.last_opened_at = project.created_at;
  project.id = new_uuid_v4();
  project.name = project_name(path);
  project.framework = scan_project(path).framework;
  project.package_manager = detect_package_manager(path);
  project.path = path;
  return project;
}

records::OpenWorkspaceResult open_workspace(const std::string& path, EventSink* sink, StopSignal* stop) {
  records::ProjectSummary summary = scan_project(path);
  records::Project project = open_project_dir(path, sink, stop);
  return {std::move(project), std::move(summary)};
}

void register_project_commands(Dispatcher& dispatcher, AppHandle& app, StopSignal& stop) {
  dispatcher.add("pick_project_directory", [&app](const CommandArgs&) {
    const auto picked = app.pick_directory();
    return picked ? json(*picked) : json(nullptr);
  });
  dispatcher.add("open_workspace", [&app, &stop](const CommandArgs& args) {
    return json(open_workspace(args.text("path"), &app, &stop));
  });
  dispatcher.add("open_project", [&app, &stop](const CommandArgs& args) {
    return json(open_project_dir(args.text("path"), &app, &stop));
  });
  dispatcher.add("scan_project", [](const CommandArgs& args) { return json(scan_project(args.text("path"))); });
  dispatcher.add("detect_package_manager",
                 [](const CommandArgs& args) { return json(detect_package_manager(args.text("path"))); });
}

}  // namespace qm::projects
