#pragma once
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "db/db.hpp"

namespace qm::memory {

// The folder of the project with this id in a saved workspace document: the open project's,
// else the first history entry's; nullopt when neither has it.
std::optional<std::string> project_path_for_id(const json& workspace, const std::string& project_id);

// Writes <project>/.quillmoor/memory/<title with "/", "\" and ":" as "-">.md, the project found
// by its id in the saved workspace; answers "<id>:.quillmoor/memory/<name>.md". Creates no
// folder. Throws CommandError "Unknown project id: ID", the not-found text for a missing memory
// folder, or the system's text.
std::string create_memory_note(const db::Db& db, const std::string& project_id, const std::string& title,
                               const std::string& content);

// create_memory_note, search_memory and index_memory.
void register_memory_db_commands(Dispatcher& dispatcher, db::Db& db);

}  // namespace qm::memory
