/*
 * Tests the SKILL.md parser on strings held in memory, then the list_skills command on real trees
 * below .codex/skills. The parser tests settle how name, description and scope are derived, and
 * the listing tests build on that to check sorting, path forms, links and files that are passed
 * over. Listing goes through the fixture's dispatcher, so each tree has to be on disk before
 * list() is called.
 */
#include <dirent.h>
#include <sys/stat.h>

#include "skills/skills.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;

struct ParseCase {
  const char* what;
  std::string text;
  std::string name;
  std::string description;
};

TEST(ParseSkillFile, FrontMatterAndFallbacks) {
  // A name comes from the front matter, otherwise from the folder, here "review". A description
  // comes from the front matter, otherwise from the first line that is not blank, not just hyphens
  // or hash signs and has no colon, with leading hash signs removed. So in "---\nname: open\nbody
  // line\nkey: value\n" the name is "open" and the description "body line". Keys split at the
  // first colon only, which keeps "Use when: the tests fail" whole.
  const std::vector<ParseCase> cases = {
      {"no front matter: folder name, first plain line", "# Review the diff\nMore.\n", "review", "Review the diff"},
      {"quoted name and description", "---\nname: \"\"Fix\"\"\ndescription: \"Fixes bugs\"\n---\nBody\n", "Fix",
       "Fixes bugs"},
      {"single quotes stay", "---\nname: 'Plan'\n---\n", "'Plan'", "No description provided."},
      {"empty name is kept", "---\nname:\ndescription: d\n---\n", "", "d"},
      {"value keeps later colons", "---\ndescription: Use when: the tests fail\n---\n", "review",
       "Use when: the tests fail"},
      {"Name is not name", "---\nName: Other\n---\nText\n", "review", "Text"},
      {"later key wins, CRLF lines", "---\r\nname: a\r\nname:  b \r\n---\r\n", "b", "No description provided."},
      {"hyphens and a blank: no front matter", "--- \nname: x\nPlain\n", "review", "Plain"},
      {"byte-order mark: no front matter", "\xEF\xBB\xBF---\nname: x\n---\n", "review", "\xEF\xBB\xBF---"},
      {"unclosed front matter reads to the end", "---\nname: open\nbody line\nkey: value\n", "open", "body line"},
      {"list item of the front matter is a description", "---\ntags:\n  - quick\n---\n", "review", "- quick"},
      {"nothing qualifies", "\n---\n###\n   \na: b\n#  \n", "review", "No description provided."},
      {"a # inside a value stays", "---\nname: C# tools # fast\n---\n", "C# tools # fast", "No description provided."},
      {"unicode blanks are trimmed", "---\nname:\xC2\xA0\xE3\x80\x80Wide\xE2\x80\x83\n---\n", "Wide",
       "No description provided."},
      {"last line without a line feed", "---\nname: n\n---\n## Heading", "n", "Heading"},
      {"empty text", "", "review", "No description provided."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is the same in every row, so the fallback name, relative path and scope stay fixed
    // while only the text varies.
    const auto skill = qm::skills::parse_skill_file("/p/.codex/skills/review/SKILL.md", "/p", c.text);
    EXPECT_EQ(skill.name, c.name);
    EXPECT_EQ(skill.description, c.description);
    EXPECT_EQ(skill.path, "/p/.codex/skills/review/SKILL.md");
    EXPECT_EQ(skill.relative_path, ".codex/skills/review/SKILL.md");
    EXPECT_EQ(skill.scope, "workspace");
  }
  // With no parent folder to take a name from, or one that is not valid UTF-8 as on the next line,
  // the name is "skill".
  EXPECT_EQ(qm::skills::parse_skill_file("SKILL.md", "", "").name, "skill");
  EXPECT_EQ(qm::skills::parse_skill_file("/p/s/\xff/SKILL.md", "/p", "").name, "skill");
}

TEST(ParseSkillFile, ScopeAndLowerCase) {
  using qm::skills::parse_skill_file;
  // The scope is "system" only when a whole path component equals ".system"; ".system-old" merely
  // begins with it and stays "workspace".
  EXPECT_EQ(parse_skill_file("/p/.codex/skills/.system/plan/SKILL.md", "/p", "").scope, "system");
  EXPECT_EQ(parse_skill_file("/p/.codex/skills/tools/.system-old/SKILL.md", "/p", "").scope, "workspace");
  // Lower-casing covers more than ASCII and depends on position: İ becomes i plus a combining dot
  // (CC 87), and Σ becomes ς at the end of a word but σ when it stands alone.
  EXPECT_EQ(qm::lower_case("ÀÉ Straße İ ΟΔΟΣ Σ"), "àé straße i\xCC\x87 οδος σ");
}

class ListSkills : public AppFixture {
 protected:
  fs::path skills = dir.path() / ".codex" / "skills";
  void skill(const std::string& folder, const std::string& text) { write_file(skills / folder / "SKILL.md", text); }
  json list(const std::string& p) { return ok("list_skills", {{"projectPath", p}}); }

  // The order in which the file system lists a folder.
  std::vector<std::string> listed(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // readdir returns entries unsorted, which is the order the test needs for breaking ties. Names
    // starting with a dot are left out, so .system does not appear.
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }
};

TEST_F(ListSkills, SortedByLowerCaseNameStableInWalkOrder) {
  skill("b", "---\nname: beta\n---\n");
  // "Alpha" and "alpha" have the same sort key, so a stable sort keeps them in the order in which
  // the walk met them.
  skill("one", "---\nname: Alpha\n---\n");
  skill("two", "---\nname: alpha\n---\n");
  skill(".system/plan", "# Plan work\n");
  skill("nested/deep/er/x", "---\nname: Zed\n---\n");
  write_file(skills / "other" / "skill.md", "not a skill file name");
  ASSERT_EQ(::mkfifo((skills / "b" / "x").c_str(), 0600), 0);  // never opened
  fs::create_directories(skills / "fifo");
  // A FIFO with the right name is not a regular file. It must be left out, and opening it would
  // block.
  ASSERT_EQ(::mkfifo((skills / "fifo" / "SKILL.md").c_str(), 0600), 0);

  const json all = list(dir.str());
  std::vector<std::string> names;
  for (const auto& s : all) names.push_back(s["name"]);
  const auto order = listed(skills);
  // Which of the two equal names comes first depends on the file system, so the expectation is
  // worked out from the real listing instead of being fixed.
  const bool one_first = std::find(order.begin(), order.end(), "one") < std::find(order.begin(), order.end(), "two");
  EXPECT_EQ(names, (std::vector<std::string>{one_first ? "Alpha" : "alpha", one_first ? "alpha" : "Alpha", "beta",
                                             "plan", "Zed"}));
  // The lower-case order is alpha, alpha, beta, plan, zed, so plan is at index 3. By plain bytes
  // "Zed" would have come before "beta".
  const json& plan = all[3];
  // Both sides are dumped so that the order of the fields is compared too. The name is the
  // folder's, as this skill has no front matter.
  EXPECT_EQ(plan.dump(), json({{"name", "plan"},
                               {"description", "Plan work"},
                               {"path", (skills / ".system" / "plan" / "SKILL.md").string()},
                               {"relativePath", ".codex/skills/.system/plan/SKILL.md"},
                               {"scope", "system"}})
                             .dump());
}

TEST_F(ListSkills, PathsKeepTheGivenFormRelativePathsAreCanonical) {
  skill("review", "x\n");
  // The alias lies beside the temporary folder and not in it, so the fixture's cleanup would not
  // remove it.
  const fs::path alias = dir.path().parent_path() / (dir.path().filename().string() + "-alias");
  fs::create_directory_symlink(dir.path(), alias);
  const json via_alias = list(alias.string() + "/");
  // Removed before the first assertion, because a failing ASSERT leaves the test at once and the
  // link would stay behind.
  fs::remove(alias);
  ASSERT_EQ(via_alias.size(), 1u);
  // The path keeps the alias, and the trailing slash in the request does not lead to a double
  // slash.
  EXPECT_EQ(via_alias[0]["path"], alias.string() + "/.codex/skills/review/SKILL.md");
  EXPECT_EQ(via_alias[0]["relativePath"], ".codex/skills/review/SKILL.md");
}

TEST_F(ListSkills, LinksOutOfTheProjectAreNotListed) {
  TempDir outside;
  write_file(outside.path() / "ext" / "SKILL.md", "---\nname: outside\n---\n");
  skill("own", "---\nname: own\n---\n");
  fs::create_directory_symlink(outside.path() / "ext", skills / "ext");       // a link below: not entered
  fs::create_directories(skills / "ln");
  fs::create_symlink(outside.path() / "ext" / "SKILL.md", skills / "ln" / "SKILL.md");  // not a file
  const json listed_here = list(dir.str());
  ASSERT_EQ(listed_here.size(), 1u);
  EXPECT_EQ(listed_here[0]["name"], "own");

  // The skills folder (or .codex) links out of the project: not walked at all, so a link to "/"
  // answers at once instead of reading the whole machine.
  for (const auto& [link, target] : std::vector<std::pair<std::string, fs::path>>{
           {".codex/skills", outside.path()}, {".codex/skills", "/"}, {".codex", outside.path()}}) {
    SCOPED_TRACE(link + " -> " + target.string());
    TempDir other;
    // When .codex itself is the link, its target needs a skills folder with a skill in it.
    // Otherwise the answer would be empty even if the link were followed.
    if (link == ".codex") write_file(outside.path() / "skills" / "x" / "SKILL.md", "---\nname: outside\n---\n");
    fs::create_directories(other.path() / ".codex");
    // A link cannot replace an existing name. For ".codex" this removes the folder just created;
    // for ".codex/skills" nothing exists yet and the call does nothing.
    fs::remove(other.path() / link);
    fs::create_directory_symlink(target, other.path() / link);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ok("list_skills", {{"projectPath", other.str()}}), json::array());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  }

  // A link that stays inside the project is followed.
  TempDir linked;
  write_file(linked.path() / "shared" / "a" / "SKILL.md", "---\nname: shared\n---\n");
  fs::create_directories(linked.path() / ".codex");
  // The skills folder is again a link, but its resolved location, shared, lies below the project
  // root, which is what decides.
  fs::create_directory_symlink(linked.path() / "shared", linked.path() / ".codex" / "skills");
  const json shared = ok("list_skills", {{"projectPath", linked.str()}});
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["name"], "shared");
}

TEST_F(ListSkills, MissingFoldersAndUnreadableText) {
  // A project without a skills folder is an ordinary empty result, while a project path that is
  // not a folder is an error.
  EXPECT_EQ(list(dir.str()), json::array());  // no .codex/skills
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(err("list_skills", {{"projectPath", (dir.path() / "file").string()}}), "Project path is not a directory");
  EXPECT_EQ(err("list_skills", {{"projectPath", (dir.path() / "nope").string()}}), "Project path is not a directory");

  // One bad file is passed over and the others are listed.
  skill("good", "fine\n");
  // The byte 0xE9 followed by a line feed is not valid UTF-8, so this file cannot be read as text.
  skill("latin1", "---\nname: caf\xe9\n---\n");
  // (4 << 20) + 1 is 4,194,305 characters, and the front matter comes on top, so the file exceeds
  // 4 MiB although its front matter is valid.
  skill("huge", "---\nname: huge\n---\n" + std::string((4u << 20) + 1, 'x'));
  skill("zeta", "---\nname: zeta\n---\n");
  const json listed_skills = list(dir.str());
  // Four skills were written and two remain: latin1 and huge are left out without making the whole
  // command fail.
  ASSERT_EQ(listed_skills.size(), 2u) << listed_skills.dump();
  EXPECT_EQ(listed_skills[0]["name"], "good");
  EXPECT_EQ(listed_skills[1]["name"], "zeta");
}

}  // namespace
