/*
 * Calls install_graphify on throwaway project folders and compares its exact answer, the resulting
 * AGENTS.md bytes and the tool's recorded runs. PATH holds a single temporary folder, so the tool
 * is missing until a test puts a shell script there. A missing or failing tool still gives a
 * successful answer with the reason in its text, while a project whose files cannot be used gives
 * an error. The script's log outlives a replaced script, so later checks see earlier runs too.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "skills/graphify.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using qm::skills::kGraphifySection;

// Start of a successful answer; each test appends the reason it expects.
const std::string kCouldNotRun = "Graphify instructions were installed, but the graph command could not run: ";

class Graphify : public AppFixture {
 protected:
  // Must stay declared before path_env, whose initializer reads its path.
  TempDir bin;  // the only folder on PATH
  ScopedEnv path_env{"PATH", bin.str()};

  // A graphify of our own that logs its folder and arguments, then runs `body`.
  void fake_tool(const std::string& body) {
    const fs::path tool = bin.path() / "nodesify-graphify";
    // The script gets by with an absolute interpreter and shell builtins, since PATH offers no
    // other programs. Appending keeps the lines of earlier runs.
    write_file(tool, "#!/bin/sh\necho \"$PWD $*\" >> '" + (bin.path() / "log").string() + "'\n" + body);
    fs::permissions(tool, fs::perms::owner_all);
  }
  std::string log() { return read_file(bin.path() / "log"); }

  json install(const fs::path& p) { return ok("install_graphify", {{"projectPath", p.string()}}); }
};

TEST_F(Graphify, SectionIsTheFixedText) {
  // Pins the length, so any edit of the section's wording has to change these numbers as well.
  EXPECT_EQ(kGraphifySection.size(), 983u);
  EXPECT_EQ(std::count(kGraphifySection.begin(), kGraphifySection.end(), '\n'), 19);
  EXPECT_TRUE(kGraphifySection.starts_with("\n## Graphify First\n\nThis repository uses graphify"));
  EXPECT_TRUE(kGraphifySection.ends_with("after the graph report has been checked.\n"));
}

TEST_F(Graphify, AgentsFileIsWrittenByteForByte) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  };
  const std::string header = "# Codex Project Instructions\n";
  // Trailing whitespace, including a carriage return or U+2003, is cut and one newline put back.
  // The section starts with its own newline, so "Hello\n\n\n" ends up as Hello, one blank line,
  // then the heading. A file with nothing but whitespace gets the header as if it were absent. In
  // the last case "### Graphify First" contains "## Graphify First", which is enough to count as
  // installed.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, header + kGraphifySection},
      {"blank lines only", " \n\t\n\n", header + kGraphifySection},
      {"trailing blank lines", "Hello\n\n\n", "Hello\n" + kGraphifySection},
      {"trailing unicode space", "# Rules\n- be brief\xE2\x80\x83\r\n", "# Rules\n- be brief\n" + kGraphifySection},
      {"already there in a longer heading", "x\n### Graphify First\n", "x\n### Graphify First\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir.path() / ("p" + std::to_string(n++));
    fs::create_directories(p);
    if (c.before) {
      write_file(p / "AGENTS.md", *c.before);
      // An unusual mode, so that a rewrite that resets permissions shows up below.
      fs::permissions(p / "AGENTS.md", fs::perms(0640));
    }
    EXPECT_EQ(install(p), kCouldNotRun + "program not found");
    EXPECT_EQ(read_file(p / "AGENTS.md"), c.after);
    if (c.before) {
      EXPECT_EQ(fs::status(p / "AGENTS.md").permissions(), fs::perms(0640));
    }
    // A leftover temporary or backup file would fail here.
    for (const auto& e : fs::directory_iterator(p)) {
      EXPECT_TRUE(e.path().filename() == "AGENTS.md" || e.path().filename() == ".graphify") << e.path();
    }
    EXPECT_TRUE(fs::is_directory(p / ".graphify"));
    // A second set-up adds nothing.
    install(p);
    EXPECT_EQ(read_file(p / "AGENTS.md"), c.after);
  }
}

TEST_F(Graphify, ToolRunsInTheRootWithRunThenUpdate) {
  fake_tool("exit 0\n");
  const fs::path p = dir.path() / "app";
  fs::create_directories(p);
  const std::string root = fs::canonical(p).string();
  EXPECT_EQ(install(p.string() + "/"), "Graphify installed");
  // The trailing slash given above is gone: the tool's folder is the canonical root.
  EXPECT_EQ(log(), root + " run .\n");

  fs::create_directories(p / ".graphify" / "db.sqlite");  // a folder of that name counts
  // On success the answer is standard output, trimmed; standard error is ignored.
  fake_tool("echo '  graph refreshed  '\necho noise >&2\n");
  EXPECT_EQ(install(p), "graph refreshed");
  EXPECT_EQ(log(), root + " run .\n" + root + " update .\n");
}

TEST_F(Graphify, FailingToolIsReportedInsideTheAnswer) {
  const fs::path p = dir.path() / "app";
  fs::create_directories(p);
  fake_tool("exit 3\n");
  // With nothing printed, the exit code is the reason; otherwise trimmed standard error is, as in
  // the next case.
  EXPECT_EQ(install(p), kCouldNotRun + "Graphify exited with status exit code: 3");
  fake_tool("echo ' it broke ' >&2\nexit 1\n");
  EXPECT_EQ(install(p), kCouldNotRun + "it broke");
  // The shell's printf turns \377 into byte 0xFF, which is invalid in UTF-8 and comes back as
  // U+FFFD.
  fake_tool("printf 'bad \\377 byte'\necho oops >&2\nexit 0\n");
  EXPECT_EQ(install(p), "bad \xEF\xBF\xBD byte");
  EXPECT_TRUE(read_file(p / "AGENTS.md").find("## Graphify First") != std::string::npos);
}

TEST_F(Graphify, FailuresWriteNothingOrLeaveTheFileAlone) {
  EXPECT_EQ(err("install_graphify", {{"projectPath", (dir.path() / "missing").string()}}),
            "Project path is not a directory");
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(err("install_graphify", {{"projectPath", (dir.path() / "file").string()}}),
            "Project path is not a directory");

  TempDir outside;
  const fs::path utf16 = dir.path() / "utf16";
  // The explicit length of 6 keeps the NUL bytes, at which a plain literal would be cut.
  write_file(utf16 / "AGENTS.md", std::string("\xFF\xFE#\0 \0", 6));
  EXPECT_EQ(err("install_graphify", {{"projectPath", utf16.string()}}), "AGENTS.md is not UTF-8 text; left unchanged");
  EXPECT_EQ(read_file(utf16 / "AGENTS.md"), std::string("\xFF\xFE#\0 \0", 6));

  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "AGENTS.md");
  EXPECT_EQ(err("install_graphify", {{"projectPath", folder.string()}}),
            "AGENTS.md is not a regular file; left unchanged");

  const fs::path linked_out = dir.path() / "linked-out";
  fs::create_directories(linked_out);
  write_file(outside.path() / "bashrc", "echo hi\n");
  // Writing through this link would change a file the project does not own.
  fs::create_symlink(outside.path() / "bashrc", linked_out / "AGENTS.md");
  EXPECT_EQ(err("install_graphify", {{"projectPath", linked_out.string()}}),
            "AGENTS.md links to a file outside the project; left unchanged");
  EXPECT_EQ(read_file(outside.path() / "bashrc"), "echo hi\n");

  const fs::path graph_link = dir.path() / "graph-link";
  fs::create_directories(graph_link);
  fs::create_directory_symlink(outside.path(), graph_link / ".graphify");
  EXPECT_EQ(err("install_graphify", {{"projectPath", graph_link.string()}}),
            "Refusing to use .graphify: .graphify is a symbolic link");
  EXPECT_FALSE(fs::exists(outside.path() / "graph.json"));
}

TEST_F(Graphify, AgentsFileLinkedInsideTheProjectIsUpdatedThroughTheLink) {
  const fs::path p = dir.path() / "app";
  write_file(p / "CLAUDE.md", "Rules\n");
  // The relative target resolves from the link's own folder, so it stays inside the project.
  fs::create_symlink("CLAUDE.md", p / "AGENTS.md");
  install(p);
  // Replacing AGENTS.md by a rename would leave a regular file here and CLAUDE.md without the
  // section.
  EXPECT_TRUE(fs::is_symlink(p / "AGENTS.md"));
  EXPECT_EQ(read_file(p / "CLAUDE.md"), "Rules\n" + kGraphifySection);
}

}  // namespace
