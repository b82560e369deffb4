/*
 * Builds small project trees in a temporary folder, sends scan_project and detect_package_manager
 * through the application's dispatcher, and compares the answers with exact expectations. A table
 * covers the framework, package-manager and command rules, and the other tests build trees for
 * walk depth, skipped folders, links, odd names and special files. The tree has to exist before
 * scan() runs, because a path that is not a folder makes scan_project fail and ok() reports that
 * as a test failure. Each test gets its own temporary folder from the fixture, so no marker file
 * of one test can influence another.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/test_app.hpp"

namespace {

using namespace qm_test;

// One row of the rule table: a tree to create and the answers expected from it. The command lists
// are compared element by element, so their order is part of the expectation.
struct RuleCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, content ("/" at the end: a folder)
  const char* framework;
  // Checked against both scan_project and detect_package_manager, so the two commands have to
  // agree on every row.
  const char* package_manager;
  std::vector<std::string> test_commands;
  std::vector<std::string> build_commands;
};

class ProjectScan : public AppFixture {
 protected:
  // The root is created even for an empty list, so the "nothing" row scans an existing empty
  // folder and not a missing one.
  void make(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(root);
    for (const auto& [name, content] : files) {
      if (name.ends_with("/")) {
        fs::create_directories(root / name);
      } else {
        // write_file creates missing parents, so "a/b/c/deep.py" needs no rows for a, a/b and
        // a/b/c.
        write_file(root / name, content);
      }
    }
  }
  // The path is passed on as spelled: a trailing slash, "." or ".." reaches the command, which the
  // tests on names rely on.
  json scan(const fs::path& p) { return ok("scan_project", {{"path", p.string()}}); }
};

TEST_F(ProjectScan, FrameworkPackageManagerAndCommandRules) {
  // Four scripts that split into two lists: test, lint and typecheck become test commands in that
  // order, and build becomes the only build command.
  const std::string scripts_all = R"({"scripts":{"test":"vitest","lint":"eslint .","typecheck":"tsc","build":"vite build"}})";
  // Most rows isolate one marker; rows with two markers pin which one wins. Framework and package
  // manager are decided separately: vite.config.js beside Cargo.toml gives Vite with cargo, and
  // the commands follow cargo. React is found as plain text within a script's command, so "preact
  // build" counts, while a script merely named "react" that runs "vite" does not. A package.json
  // that cannot be parsed still means npm, but yields no commands.
  const std::vector<RuleCase> cases = {
      {"nothing", {}, "unknown", "unknown", {}, {}},
      {"pnpm lock before package.json", {{"pnpm-lock.yaml", ""}, {"package.json", scripts_all}}, "unknown", "pnpm",
       {"pnpm run test", "pnpm run lint", "pnpm run typecheck"}, {"pnpm run build"}},
      {"yarn", {{"yarn.lock", ""}, {"package.json", R"({"scripts":{"lint":"x"}})"}}, "unknown", "yarn",
       {"yarn run lint"}, {}},
      {"bun.lockb", {{"bun.lockb", ""}}, "unknown", "bun", {}, {}},
      {"bun.lock", {{"bun.lock", ""}, {"package.json", "{}"}}, "unknown", "bun", {}, {}},
      {"npm, non-string script dropped", {{"package.json", R"({"scripts":{"build":"vite build","x":1}})"}},
       "unknown", "npm", {}, {"npm run build"}},
      {"cargo", {{"Cargo.toml", ""}}, "Rust", "cargo", {"cargo test"}, {"cargo build"}},
      {"poetry and pip: pytest once", {{"pyproject.toml", ""}, {"requirements.txt", ""}}, "unknown", "poetry",
       {"python -m pytest"}, {}},
      {"pip", {{"requirements.txt", ""}}, "unknown", "pip", {"python -m pytest"}, {}},
      {"composer", {{"composer.json", "{}"}}, "unknown", "composer", {}, {}},
      {"go", {{"go.mod", ""}}, "unknown", "go", {"go test ./..."}, {}},
      {"a marker folder counts", {{"yarn.lock/", ""}}, "unknown", "yarn", {}, {}},
      {"tauri before next", {{"src-tauri/", ""}, {"next.config.js", ""}}, "Tauri", "unknown", {}, {}},
      {"next.config.js", {{"next.config.js", ""}}, "Next.js", "unknown", {}, {}},
      {"next.config.mjs", {{"next.config.mjs", ""}}, "Next.js", "unknown", {}, {}},
      {"vite.config.ts", {{"vite.config.ts", ""}}, "Vite", "unknown", {}, {}},
      {"vite.config.js", {{"vite.config.js", ""}}, "Vite", "unknown", {}, {}},
      {"vite.config.mts is not Vite", {{"vite.config.mts", ""}}, "unknown", "unknown", {}, {}},
      {"vite before cargo", {{"vite.config.js", ""}, {"Cargo.toml", ""}}, "Vite", "cargo", {"cargo test"},
       {"cargo build"}},
      {"django", {{"manage.py", ""}}, "Django", "unknown", {}, {}},
      {"laravel", {{"artisan", ""}, {"composer.json", "{}"}}, "Laravel", "composer", {}, {}},
      {"react in a script's command", {{"package.json", R"({"scripts":{"dev":"preact build"}})"}}, "React", "npm",
       {}, {}},
      {"react as a script's name only", {{"package.json", R"({"scripts":{"react":"vite"}})"}}, "unknown", "npm", {},
       {}},
      {"broken package.json", {{"package.json", R"({"scripts":)"}}, "unknown", "npm", {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh folder (case0, case1 and so on). In a shared one, a yarn.lock left by
    // an earlier row would decide the package manager of the next.
    const fs::path root = dir.path() / ("case" + std::to_string(n++));
    make(root, c.files);
    const json s = scan(root);
    EXPECT_EQ(s["framework"], c.framework);
    EXPECT_EQ(s["packageManager"], c.package_manager);
    // An empty vector converts to an empty JSON array, so rows without commands expect [] here.
    EXPECT_EQ(s["testCommands"], json(c.test_commands));
    EXPECT_EQ(s["buildCommands"], json(c.build_commands));
    // This command answers with a bare string, not a record.
    EXPECT_EQ(ok("detect_package_manager", {{"path", root.string()}}), c.package_manager);
  }
}

TEST_F(ProjectScan, RecordShapeScriptsAndGit) {
  const fs::path root = dir.path() / "app";
  // The scripts are deliberately out of order and one value is null, to show both the sorting and
  // the dropping of values that are not strings.
  make(root, {{"package.json", R"({"scripts":{"zeta":"z","build":"vite build","Alpha":"a","n":null}})"},
              {".git", "gitdir: /elsewhere\n"}});
  const json s = scan(root);
  std::vector<std::string> keys;
  // The keys are collected as iterated, so the comparison below pins the order of the record's
  // fields as well as their presence. An object type that sorts its keys would fail, since "path"
  // comes before "name".
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "isGitRepo", "framework", "packageManager", "languages",
                                            "scripts", "testCommands", "buildCommands", "importantFiles",
                                            "importantDirectories"}));
  EXPECT_EQ(s["path"], root.string());
  EXPECT_EQ(s["name"], "app");
  EXPECT_EQ(s["isGitRepo"], true);  // a .git file (linked worktree)
  // Comparing the dumped text makes order count. The file lists zeta, build, Alpha; the answer is
  // in byte order, where "A" (65) precedes "b" (98) and "z" (122).
  EXPECT_EQ(s["scripts"].dump(), R"({"Alpha":"a","build":"vite build","zeta":"z"})");
  EXPECT_EQ(s["importantFiles"], json({"package.json"}));  // .git itself is never walked
}

TEST_F(ProjectScan, WalkDepthNamesAndSkippedFolders) {
  const fs::path root = dir.path() / "web";
  // Depth counts the root's direct children as 1, so a/b/c/deep.py is a (1), b (2), c (3), deep.py
  // (4). The folders node_modules, dist and target are left out together with whatever they hold.
  make(root, {
                 {"src/App.TSX", ""},        // extension case matters
                 {"src/types.d.ts", ""},     // TypeScript
                 {"src/.ts", ""},            // no extension
                 {"src/x.rb/", ""},          // a folder adds no language
                 {"src/style.css", ""},
                 {"a/b/c/deep.py", ""},      // depth 4: counted
                 {"a/b/c/d/deeper.go", ""},  // depth 5: not seen
                 {"a/b/c/README.md", ""},
                 {"packages/web/package.json", R"({"scripts":{"build":"x"}})"},
                 {"vite.config.mts", ""},
                 {"node_modules/lib/index.js", ""},
                 {"node_modules/lib/package.json", ""},
                 {"dist/main.php", ""},
                 {"src/build", ""},  // a file named build is skipped too
                 {"target/", ""},
                 {"Build/x.rs", ""},  // the names are case-sensitive
             });
  // Opening a FIFO for reading blocks until a writer appears, so this would hang the scan if the
  // walk opened files to find their language. The name alone is enough to count as Go.
  ASSERT_EQ(::mkfifo((root / "src" / "pipe.go").c_str(), 0600), 0);  // walked, never opened
  const json s = scan(root);
  // CSS comes from style.css, Go from pipe.go, Python from deep.py, Rust from Build/x.rs and
  // TypeScript from types.d.ts. JavaScript and PHP are absent because their files lie in
  // node_modules and dist, and Ruby because x.rb is a folder. The list is compared unsorted, so
  // the command itself has to deliver it in this order.
  EXPECT_EQ(s["languages"], json({"CSS", "Go", "Python", "Rust", "TypeScript"}));

  std::vector<std::string> files = s["importantFiles"];
  // A folder's listing order depends on the file system, so the result is sorted before it is
  // compared.
  std::sort(files.begin(), files.end());
  // vite.config.mts is listed as an important file although the rule table shows that it does not
  // make the framework Vite.
  EXPECT_EQ(files, (std::vector<std::string>{"a/b/c/README.md", "packages/web/package.json", "vite.config.mts"}));
  EXPECT_EQ(s["scripts"], json::object());  // only the root package.json supplies scripts
  // The package.json in packages/web does not make this an npm project; the marker has to lie
  // directly in the root.
  EXPECT_EQ(s["packageManager"], "unknown");

  std::vector<std::string> dirs = s["importantDirectories"];
  // Each folder comes before what it holds.
  const auto at = [&](const std::string& d) { return std::find(dirs.begin(), dirs.end(), d) - dirs.begin(); };
  // This has to run before the sort below, which destroys the walk order. A missing parent gets
  // the index dirs.size() and fails here; a missing child would pass, but the full comparison at
  // the end catches it.
  EXPECT_LT(at("a"), at("a/b"));
  EXPECT_LT(at("packages"), at("packages/web"));
  std::sort(dirs.begin(), dirs.end());
  // Folders are reported down to depth 2 only: a/b is listed but a/b/c is not, although the
  // README.md inside it is an important file. Files are followed deeper than folders are reported.
  EXPECT_EQ(dirs, (std::vector<std::string>{"Build", "a", "a/b", "packages", "packages/web", "src", "src/x.rb"}));
}

TEST_F(ProjectScan, RootNamedLikeASkippedFolderKeepsItsDirectLookups) {
  const fs::path root = dir.path() / "build";
  // The root itself bears a skipped name. The walk then yields nothing, not even src/main.rs,
  // while Cargo.toml and .git are still found because they are looked up by name directly under
  // the root.
  make(root, {{"src/main.rs", ""}, {"Cargo.toml", ""}, {".git/", ""}});
  // The slash is appended as text to show that "path" echoes it while "name" is still the last
  // real component.
  const json s = scan(root.string() + "/");
  EXPECT_EQ(s["path"], root.string() + "/");
  EXPECT_EQ(s["name"], "build");
  EXPECT_EQ(s["languages"], json::array());
  EXPECT_EQ(s["importantFiles"], json::array());
  EXPECT_EQ(s["importantDirectories"], json::array());
  EXPECT_EQ(s["framework"], "Rust");
  EXPECT_EQ(s["packageManager"], "cargo");
  EXPECT_EQ(s["isGitRepo"], true);
}

TEST_F(ProjectScan, NamesOfUnusualPaths) {
  // The folder x has to exist, or "x/.." and "x/." could not be resolved by the file system.
  make(dir.path() / "x", {});
  // The root directory has no last component, so the fixed name "project" is used. A path ending
  // in ".." gets the same fallback and not the name of the parent it leads to, whereas a final "."
  // is ignored.
  EXPECT_EQ(scan("/")["name"], "project");
  EXPECT_EQ(scan(dir.path() / "x" / "..")["name"], "project");
  EXPECT_EQ(scan(dir.str() + "/x/.")["name"], "x");
  // The byte 0xFF never occurs in UTF-8. An undecodable project name is replaced as a whole by
  // "project", while in a listed folder only the bad byte is replaced, by U+FFFD (EF BF BD).
  const fs::path odd = dir.path() / "caf\xff";
  make(odd, {{"sub\xfe/", ""}});
  const json s = scan(odd);
  EXPECT_EQ(s["name"], "project");  // not UTF-8
  EXPECT_EQ(s["importantDirectories"], json({"sub\xEF\xBF\xBD"}));
}

TEST_F(ProjectScan, MissingFolderAndFileFail) {
  write_file(dir.path() / "file.txt", "x");
  EXPECT_EQ(err("scan_project", {{"path", (dir.path() / "nope").string()}}), "Directory does not exist");
  // An existing file is refused with the same text as a missing path, and so is the empty path
  // below.
  EXPECT_EQ(err("scan_project", {{"path", (dir.path() / "file.txt").string()}}), "Directory does not exist");
  EXPECT_EQ(err("scan_project", {{"path", ""}}), "Directory does not exist");
  // Unlike the scan, detect_package_manager does not fail on a missing folder: it finds no marker
  // and answers "unknown".
  EXPECT_EQ(ok("detect_package_manager", {{"path", (dir.path() / "nope").string()}}), "unknown");
}

// A package.json that is a FIFO, a device or a huge file must neither hang the scan nor be read
// whole: each of these would block or run for minutes if it were opened and read to the end.
TEST_F(ProjectScan, SpecialAndHugePackageJsonAreNotRead) {
  const fs::path fifo = dir.path() / "fifo";
  fs::create_directories(fifo);
  ASSERT_EQ(::mkfifo((fifo / "package.json").c_str(), 0600), 0);
  EXPECT_EQ(scan(fifo)["scripts"], json::object());
  // npm is chosen because package.json exists, even though its content is not used.
  EXPECT_EQ(scan(fifo)["packageManager"], "npm");

  const fs::path device = dir.path() / "device";
  fs::create_directories(device);
  // /dev/zero delivers zeros without end, so reading until end of file would never finish.
  fs::create_symlink("/dev/zero", device / "package.json");
  EXPECT_EQ(scan(device)["scripts"], json::object());

  const fs::path huge = dir.path() / "huge";
  // Valid JSON is written first and the file is extended afterwards, so its beginning would look
  // like a usable package.json. The expected empty object shows that an oversized file is dropped
  // whole, not parsed from a prefix.
  write_file(huge / "package.json", R"({"scripts":{"build":"x"}})");
  // 64 × 2^30 is 68,719,476,736 bytes, which needs the long long literal. The added part is a hole
  // and takes up almost no disk space.
  ASSERT_EQ(::truncate((huge / "package.json").c_str(), 64ll << 30), 0);  // sparse: 64 GiB
  EXPECT_EQ(scan(huge)["scripts"], json::object());
}

TEST_F(ProjectScan, PackageJsonIsReadOnlyInsideTheProject) {
  // A second temporary folder, so the link targets really lie outside the project root.
  TempDir outside;
  write_file(outside.path() / "package.json", R"({"scripts":{"deploy":"outside"}})");
  const fs::path project = dir.path() / "project";
  write_file(project / "tools" / "package.json", R"({"scripts":{"build":"inside"}})");

  fs::create_symlink(outside.path() / "package.json", project / "package.json");
  EXPECT_EQ(scan(project)["scripts"], json::object());
  // Removes the link and not its target. It has to go first because create_symlink fails when the
  // name already exists.
  fs::remove(project / "package.json");
  fs::create_directory_symlink(outside.path(), project / "linked");  // a folder link on the way
  // The link's text looks like a path inside the project, but "linked" leads out of it. Only the
  // fully resolved location shows that.
  fs::create_symlink("linked/package.json", project / "package.json");
  EXPECT_EQ(scan(project)["scripts"], json::object());

  fs::remove(project / "package.json");
  // A relative target is resolved from the folder that holds the link, so this ends at
  // project/tools/package.json. A link as such is accepted as long as it stays inside the root.
  fs::create_symlink("tools/package.json", project / "package.json");
  EXPECT_EQ(scan(project)["scripts"], json({{"build", "inside"}}));
}

TEST_F(ProjectScan, FoldersThisProgramWritesArePassedOver) {
  // An Express repository without TypeScript, after the program wrote its folders into it.
  const fs::path root = dir.path() / "opened";
  // The file types are spread so that the languages reveal which folders were entered: TypeScript,
  // Python and Rust occur only in folders to be passed over, Go only in the user's skill and Ruby
  // only in lib/.quillmoor.
  make(root, {{"index.js", ""},
              {"package.json", "{}"},
              {".quillmoor/mcp-server/mcp/server.ts", ""},
              {".quillmoor/mcp-server/package.json", "{}"},
              {".quillmoor/mcp-server/README.md", ""},
              {".quillmoor/memory/", ""},
              {".graphify/graph.py", ""},
              {".codex/.cache/anthropic-skills/skills/pdf/tool.py", ""},
              {".codex/.cache/.anthropic-skills-Ab12Cd/skills/x.rs", ""},
              {".codex/skills/mine/helper.go", ""},
              {"lib/.quillmoor/note.rb", ""}});
  const json s = scan(root);
  // A skill of the user's and a folder of that name deeper down are the project's own.
  EXPECT_EQ(s["languages"], json({"Go", "JavaScript", "Ruby"}));
  std::vector<std::string> dirs = s["importantDirectories"];
  std::sort(dirs.begin(), dirs.end());
  // .codex/.cache is still listed; only the anthropic-skills folders within it are passed over. At
  // the top level .quillmoor and .graphify are missing altogether.
  EXPECT_EQ(dirs, (std::vector<std::string>{".codex", ".codex/.cache", ".codex/skills", "lib", "lib/.quillmoor"}));
  // The package.json and README.md under .quillmoor/mcp-server would appear here if that folder
  // were walked.
  EXPECT_EQ(s["importantFiles"], json({"package.json"}));
}

}  // namespace
