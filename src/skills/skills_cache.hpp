#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::skills {

// The address git clones the public skills repository from: QM_ANTHROPIC_SKILLS_REPO when set,
// else the one fixed when the program was built.
std::string anthropic_skills_repository();

// The first shipped copy whose `skills` is a folder (links followed): <resource_dir>/anthropic-skills,
// then the build-time <source tree>/resources/anthropic-skills.
std::optional<std::filesystem::path> shipped_anthropic_skills_dir(const std::filesystem::path& resource_dir);

// <root>/.codex/.cache/anthropic-skills and <root>/.codex/skills/anthropic (no file system access).
std::filesystem::path anthropic_skills_cache_dir(const std::filesystem::path& root);
std::filesystem::path installed_anthropic_skills_dir(const std::filesystem::path& root);

// The folder whose `skills` holds the skills: a shipped copy (no git runs), else the project's
// cache, cloned afresh at every use. The clone goes into a new folder beside the cache and takes
// its place only once complete, so git never runs inside a folder the project already held and
// a failure leaves the old cache as it was. `root` is a project root; the caller holds the
// project's skills lock. Throws CommandError: git's message, "Refusing to use ..." for a link on
// the way, or the system's text.
std::filesystem::path ensure_anthropic_skills_cache(const std::filesystem::path& resource_dir,
                                                    const std::filesystem::path& root);

// Runs git in `cwd` for the skills cache (120 s at most); the captured output is dropped.
// Throws CommandError "Could not run git: ...", "git did not finish within 120 s", or git's
// trimmed error output.
void run_skills_git(const std::filesystem::path& cwd, const std::vector<std::string>& args);

}  // namespace qm::skills
