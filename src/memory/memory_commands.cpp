#include "memory/memory_commands.hpp"

#include <cerrno>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "db/settings.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/project_root.hpp"
#include "memory/memory_notes.hpp"

namespace qm::memory {

namespace {

std::optional<std::string> path_if_id(const json& project, const std::string& project_id) {
  if (!project.is_object()) return std::nullopt;
  const auto id = project.find("id");
  const auto path = project.find("path");
  if (id == project.end() || path == project.end() || !id->is_string() || !path->is_string()) return std::nullopt;
  if (id->get<std::string>() != project_id) return std::nullopt;
  return path->get<std::string>();
}

// The stored workspace document, or nothing when there is none or it cannot be read: then no
// project id is known.
std::optional<json> stored_workspace(const db::Db& db) {
  auto pool = db::db_pool(db);
  db::Connection connection = pool->acquire();
  try {
    if (auto document = db::read_workspace_state(connection)) return json(*document);
  } catch (const db::UnreadableValue&) {
    // not JSON, or too deep: it names no project, like a value that is no document
  }
  return std::nullopt;
}

std::string note_name(const std::string& title) {
  std::string name = title;
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':') c = '-';
  }
  return name;
}

}  // namespace

std::optional<std::string> project_path_for_id(const json& workspace, const std::string& project_id) {
  if (!workspace.is_object()) return std::nullopt;
  if (auto open = workspace.find("project"); open != workspace.end()) {
    if (auto path = path_if_id(*open, project_id)) return path;
  }
  const auto history = workspace.find("workspaceHistory");
  if (history == workspace.end() || !history->is_array()) return std::nullopt;
  for (const json& entry : *history) {
    if (!entry.is_object()) continue;
    if (auto project = entry.find("project"); project != entry.end()) {
      if (auto path = path_if_id(*project, project_id)) return path;
    }
  }
  return std::nullopt;
}

std::string create_memory_note(const db::Db& db, const std::string& project_id, const std::string& title,
                               const std::string& content) {
  const std::optional<json> stored = stored_workspace(db);
  const auto project_path = stored ? project_path_for_id(*stored, project_id) : std::nullopt;
  if (!project_path) throw CommandError("Unknown project id: " + cut_for_message(project_id));

  const std::filesystem::path root = filesystem::project_root(*project_path);
  const std::string name = note_name(title) + ".md";
  // A NUL would cut the name short at the system call and write another file.
  if (name.find('\0') != std::string::npos) throw CommandError(filesystem::system_error_text(EINVAL));
  const auto memory = open_memory_folder(root, false);
  if (!memory) throw CommandError(filesystem::system_error_text(ENOENT));
  write_note_file(memory->get(), root, name, content);
  return project_id + ":" + kMemoryFolder + "/" + name;
}

void register_memory_db_commands(Dispatcher& dispatcher, db::Db& db) {
  // Notes of one project id and name land in the order they were sent.
  dispatcher.add(
      "create_memory_note",
      [&db](const CommandArgs& args) {
        return json(create_memory_note(db, args.text("projectId"), args.text("title"), args.text("content")));
      },
      [](const json& args) -> std::optional<std::string> {
        const auto id = sent_text(args, "projectId");
        const auto title = sent_text(args, "title");
        if (!id || !title) return std::nullopt;
        return "create_memory_note\x1f" + *id + "\x1f" + note_name(*title);
      });
  dispatcher.add("search_memory", [](const CommandArgs&) { return json::array(); });
  dispatcher.add("index_memory", [](const CommandArgs&) { return json(); });
}

}  // namespace qm::memory
