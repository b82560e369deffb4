#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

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
// place is outside the project, and files that cannot be read as a skill (too large, not UTF-8),
// are passed over, so one bad file hides no other skill. Throws CommandError "Project path is not
// a directory", or the text of a file that cannot be made canonical.
std::vector<records::Skill> list_skills(const std::string& project_path);

// A SKILL.md that a walk found, read whole: a regular file reached without a link, at most a
// few MiB, valid UTF-8. Throws CommandError.
std::string read_skill_text(const std::string& path);

// The same for a listing: nothing for a file that cannot be read, which the listing passes over.
std::optional<std::string> read_listed_skill_text(const std::string& path);

// Sorts skills (or records of them) by the lower-case form of their name, compared as bytes; the
// sort is stable, so equal names keep the walk's order.
template <class Item, class Name>
void sort_by_lower_name(std::vector<Item>& items, Name name_of) {
  std::vector<std::pair<std::string, Item>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(lower_case(name_of(item)), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

// list_skills and install_graphify.
void register_skill_commands(Dispatcher& dispatcher);

}  // namespace qm::skills
