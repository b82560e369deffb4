#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace qm {
class AppHandle;
class Dispatcher;
}  // namespace qm

namespace qm::skills {

inline constexpr const char* kSkillPathMustBeRelative = "Skill path must be relative.";
inline constexpr const char* kOutsideSkillsRepository = "Selected skill is outside the Anthropic skills repository.";
inline constexpr const char* kNoContainingFolder = "Selected skill has no containing folder.";
inline constexpr const char* kInvalidFolderName = "Selected skill has an invalid folder name.";
inline constexpr const char* kOutsideInstallFolder = "Install target is outside the workspace skills directory.";

// The text with every "\" as "/"; CommandError kSkillPathMustBeRelative when it is absolute or
// has a ".." component.
std::string check_skill_relative_path(const std::string& text);

// Copies the tree below `source` into `target`, which must not exist yet (its parent must).
// Only folders and regular files are copied (links, FIFOs and devices are passed over); every
// file is created new, never through a link, with its permission bits but no set-id bits.
// Throws CommandError with the system's text; what was copied stays.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The skills of the skills source folder, each with whether the project has it installed.
std::vector<records::AnthropicSkill> list_anthropic_skills(const std::filesystem::path& resource_dir,
                                                           const std::string& project_path);

// Copies the skill whose SKILL.md is `source_relative_path` (below the skills source folder)
// into .codex/skills/anthropic/<its folder name>, replacing an earlier copy.
records::Skill install_anthropic_skill(const std::filesystem::path& resource_dir, const std::string& project_path,
                                       const std::string& source_relative_path);

// list_anthropic_skills and install_anthropic_skill, on the application's resource folder.
void register_anthropic_skill_commands(Dispatcher& dispatcher, AppHandle& app);

}  // namespace qm::skills
