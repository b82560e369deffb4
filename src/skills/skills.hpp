#pragma once
#include <string>
#include <vector>

#include "core/records.hpp"

namespace qm {
class Dispatcher;
}

namespace qm::skills {

// Builds a Skill from the text of a SKILL.md file (valid UTF-8): front matter between two "---"
// lines gives `name` and `description`; without them the folder name and the first plain line
// stand in. `relativePath` is `path` below `base`, with "/". Never fails.
records::Skill parse_skill_file(const std::string& path, const std::string& base, const std::string& text);

// The skills under <projectPath>/.codex/skills, sorted by lower-cased name. Files whose real
// place is outside the project are passed over. Throws CommandError "Project path is not a
// directory", or the text of a file that cannot be made canonical or read.
std::vector<records::Skill> list_skills(const std::string& project_path);

// The sort key: full Unicode lower-case mapping of valid UTF-8 text.
std::string lower_case(const std::string& text);

// list_skills and install_graphify.
void register_skill_commands(Dispatcher& dispatcher);

}  // namespace qm::skills
