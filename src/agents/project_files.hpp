#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::agents {

enum class WriteMode { Replace, CreateOnly };

// Writes `content` as the whole file. The last component must not be a symbolic link (the
// folders above it are checked by filesystem::ensure_real_folder): a link there is refused with
// CommandError "Refusing to write <shown>: it is a symbolic link". Other failures throw
// CommandError with the system's text. CreateOnly fails when anything has the name already.
void write_project_file(const std::filesystem::path& file, std::string_view content, const std::string& shown,
                        WriteMode mode = WriteMode::Replace);

// True when anything, even a dangling link, has this name.
bool name_exists(const std::filesystem::path& path);

}  // namespace qm::agents
