/*
 * Finds the SKILL.md files below a project's .codex/skills folder and turns them into skill
 * records. A file's text is split into lines, its front matter is read into fields, and where the
 * name or description is absent the folder's name or the first plain line stands in. The reading
 * and parsing functions also serve the Anthropic skill commands, which pass a base folder of their
 * own. Paths are resolved before reading, so that links leading out of the project are left out of
 * the list.
 */
#include "skills/skills.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/folders.hpp"
#include "filesystem/project_root.hpp"
#include "filesystem/tree_walk.hpp"
#include "skills/graphify.hpp"

namespace qm::skills {
namespace fs = std::filesystem;

namespace {

// 4 MiB (4 * 1,048,576 = 4,194,304 bytes), the size limit given to the read of a SKILL.md.
constexpr std::size_t kSkillFileLimit = 4u << 20;
constexpr const char* kNoDescription = "No description provided.";

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// line feed adds no empty line. A "\r" is removed only before a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Removes whole runs of double quotes at both ends, paired or not; single quotes stay.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// Reads simple "key: value" lines, not full YAML. The first line must be exactly "---", or there
// are no fields; without a closing "---" the lines are read to the end. A repeated key keeps its
// last value.
std::map<std::string, std::string> front_matter(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::string> fields;
  if (lines.empty() || lines.front() != "---") return fields;
  for (std::size_t i = 1; i < lines.size() && lines[i] != "---"; ++i) {
    // Only the first colon splits, so "description: Use when: asked" gives the value "Use when:
    // asked".
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key(trim_unicode_whitespace(lines[i].substr(0, colon)));
    fields[key] = std::string(strip_quotes(trim_unicode_whitespace(lines[i].substr(colon + 1))));
  }
  return fields;
}

// Starts at the top of the file, front matter included; passing over lines with a colon keeps
// "name: x" from becoming the description. A heading loses its marks, so "# PDF tools" gives "PDF
// tools", while a line of "#" alone is passed over.
std::string first_plain_line(const std::vector<std::string_view>& lines) {
  for (std::string_view raw : lines) {
    std::string_view line = trim_unicode_whitespace(raw);
    if (line.empty() || line == "---" || line.find(':') != std::string_view::npos) continue;
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    line = trim_unicode_whitespace(line);
    if (!line.empty()) return std::string(line);
  }
  return kNoDescription;
}

std::string folder_name_of(const std::string& file_path) {
  const std::string parent = fs::path(file_path).parent_path().string();
  const auto name = filesystem::last_path_name(parent);
  // The name goes into a record as text, so bytes that are not UTF-8 give way to a fixed word.
  if (!name || !is_valid_utf8(*name)) return "skill";
  return std::string(*name);
}

// The names of `path` below `base`, joined by "/"; the whole path when it is not below it.
std::string relative_below(const std::string& path, const std::string& base) {
  // Dropping empty and "." parts makes "/p/./a/" and "/p/a" compare equal. A ".." is kept as a
  // name, since nothing is resolved here.
  const auto parts = [](const std::string& p) {
    std::vector<std::string> out;
    for (const auto& c : fs::path(p)) {
      if (!c.empty() && c != ".") out.push_back(c.string());
    }
    return out;
  };
  const auto file = parts(path);
  const auto root = parts(base);
  // Whole names are compared, so /p/ab is not below /p/a. The size test comes first because
  // std::equal reads as many names from `file` as `root` has.
  if (root.size() > file.size() || !std::equal(root.begin(), root.end(), file.begin())) {
    return fs::path(path).generic_string();
  }
  std::string out;
  for (std::size_t i = root.size(); i < file.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += file[i];
  }
  return out;
}

// A field that is present is used even when its value is empty; the fallbacks serve only for
// absent ones.
records::Skill build_skill(const std::string& path, const std::string& relative, const std::string& text) {
  const auto lines = split_lines(text);
  const auto fields = front_matter(lines);
  records::Skill skill;
  const auto name = fields.find("name");
  skill.name = name != fields.end() ? name->second : folder_name_of(path);
  const auto description = fields.find("description");
  skill.description = description != fields.end() ? description->second : first_plain_line(lines);
  skill.path = lossy_utf8(path);
  skill.relative_path = lossy_utf8(relative);
  std::replace(skill.relative_path.begin(), skill.relative_path.end(), '\\', '/');
  // The marker has a slash on both sides, so it must be a whole folder name below another:
  // .codex/skills/.system/x/SKILL.md is "system", while .codex/skills/my.system/x/SKILL.md is
  // "workspace".
  skill.scope = skill.relative_path.find("/.system/") != std::string::npos ? "system" : "workspace";
  return skill;
}

}  // namespace

// Throws on text that is not UTF-8, for callers that need this one file; read_listed_skill_text is
// the form for lists.
std::string read_skill_text(const std::string& path) {
  std::string text = filesystem::read_regular_file(path, kSkillFileLimit, false);
  if (!is_valid_utf8(text)) throw CommandError("SKILL.md is not valid UTF-8 text: " + lossy_utf8(path));
  return text;
}

std::optional<std::string> read_listed_skill_text(const std::string& path) {
  try {
    return read_skill_text(path);
  } catch (const CommandError&) {
    // Only a CommandError means "leave this one out"; other exceptions pass through to the caller.
    return std::nullopt;
  }
}

// Compares the two paths by their names without touching the file system, so both should be given
// in the same form, resolved or not.
records::Skill parse_skill_file(const std::string& path, const std::string& base, const std::string& text) {
  return build_skill(path, relative_below(path, base), text);
}

std::vector<records::Skill> list_skills(const std::string& project_path) {
  if (project_path.empty() || !filesystem::is_folder(project_path)) throw CommandError(filesystem::kNotADirectory);
  const std::string skills_dir = filesystem::join_path(filesystem::join_path(project_path, ".codex"), "skills");
  // A project without a skills folder is an ordinary case and gives an empty list, unlike a
  // missing project folder.
  if (!filesystem::is_folder(skills_dir)) return {};
  const std::string root = filesystem::project_root(project_path).string();
  // A skills folder (or .codex) that links out of the project is not walked.
  if (!filesystem::real_path_inside(skills_dir, root)) return {};

  std::vector<records::Skill> skills;
  filesystem::walk_tree(skills_dir, {}, [&](const filesystem::WalkEntry& e) {
    if (e.kind != filesystem::EntryKind::File || e.name != "SKILL.md") return;
    const std::string real = filesystem::canonical_path(std::string(e.path)).string();
    // Checked for each file as well as for the folder, since a path found inside the folder may
    // still resolve to somewhere outside the project.
    if (!filesystem::lies_within(real, root)) return;
    // The canonical path holds no link, so nothing can redirect the read.
    const auto text = read_listed_skill_text(real);
    // The record shows the path as the walk found it, but its relative path comes from the
    // resolved one, because `root` is what that is measured against.
    if (text) skills.push_back(build_skill(std::string(e.path), relative_below(real, root), *text));
  });
  sort_by_lower_name(skills, [](const records::Skill& s) -> const std::string& { return s.name; });
  return skills;
}

void register_skill_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_skills", [](const CommandArgs& args) { return json(list_skills(args.text("projectPath"))); });
  dispatcher.add(
      "install_graphify", [](const CommandArgs& args) { return json(install_graphify_in_project(args.text("projectPath"))); },
      [](const json& args) -> std::optional<std::string> {
        // Gives the write key of the AGENTS.md this command changes, or none when no projectPath
        // was sent.
        const auto project = sent_text(args, "projectPath");
        if (!project) return std::nullopt;
        return filesystem::file_write_key(std::filesystem::path(*project) / "AGENTS.md");
      });
}

}  // namespace qm::skills
