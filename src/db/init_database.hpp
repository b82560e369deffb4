#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "db/db.hpp"

namespace qm::db {

inline constexpr const char* kDatabaseFile = "quillmoor.sqlite";
inline constexpr const char* kLegacyDatabaseFile = "quillmere.sqlite";

struct Migration {
  std::int64_t version;
  std::string name;
  std::string sql;  // one text of statements, run in order
};

// The compiled-in list, in the order it is applied.
const std::vector<Migration>& migrations();

// Opens the store in the application's local data folder: folder, file (taking over the legacy
// file), base schema, pending migrations; puts the pool into db as its last step. Answers the
// text of the step that failed, or nullopt; on failure db keeps what it held.
std::optional<std::string> init_database(const AppHandle& app, Db& db,
                                         const std::vector<Migration>& migration_list = migrations());

// init_database for the program's start: the commands of a store that failed to open answer only
// "Database is still initializing", so the cause is written once to standard error.
void open_store(const AppHandle& app, Db& db);

}  // namespace qm::db
