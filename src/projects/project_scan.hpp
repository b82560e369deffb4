#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "core/records.hpp"

namespace qm::projects {

inline constexpr const char* kDirectoryDoesNotExist = "Directory does not exist";

// Describes the folder, passing over the folders this program writes into it (.quillmoor,
// .graphify, the skills cache under .codex). Throws CommandError "Directory does not exist" when `path` does not
// name a folder (links followed). Reads no file but the root package.json (bounded in size).
records::ProjectSummary scan_project(const std::string& path);

// The scan of a folder whose project root the caller has resolved: `root` is read, `path` (as
// given) names the summary and keeps the walk or not by its last name. Never refuses the folder.
records::ProjectSummary scan_folder(const std::string& path, const std::filesystem::path& root);

// "pnpm", "yarn", "bun", "npm", "cargo", "poetry", "pip", "composer", "go" or "unknown", from
// the first marker found directly inside the folder. Never fails.
std::string detect_package_manager(const std::string& path);

// The last name of the path text, or "project" when it has none or it is not UTF-8.
std::string project_name(const std::string& path);

// True when at least one script's command text contains "react".
bool scripts_mention_react(const std::map<std::string, std::string>& scripts);

}  // namespace qm::projects
