#pragma once
#include <filesystem>
#include <string>

namespace qm::skills {

// The section added to AGENTS.md (a line feed, then the section's lines).
extern const std::string kGraphifySection;

// Adds the graphify section to the project's AGENTS.md (unless it has one), makes .graphify and
// runs the graph tool once. Answers a message, also when only the tool could not run. Throws
// CommandError for the project root, AGENTS.md and .graphify failures. Blocks until the tool ends.
std::string install_graphify_in_project(const std::string& project_path);

}  // namespace qm::skills
