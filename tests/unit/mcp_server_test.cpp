// The MCP server template of the repository: its package files, and a real install from the
// lockfile (needs the npm registry) answering the MCP handshake with the line of mcp.json in a
// hostile repository; the browser server's line runs against a stand-in package.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/program_lookup.hpp"
#include "platform/run_captured.hpp"
#include "projects/scaffolding.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QM_SOURCE_DIR;

using qm_test::read_file;

class McpTemplate : public ::testing::Test {
 protected:
  qm_test::TempDir folder{"qm-mcp"};
  const fs::path project = folder.path() / "project";
  // A cache of the test's own, so the install below really runs npm.
  const fs::path cache = folder.path() / "cache" / "dev.quillmoor.app";
  void SetUp() override { fs::create_directories(project); }
};

TEST(McpTemplateFiles, LockfilePinsEveryPackageOfPackageJson) {
  const auto package = qm::json::parse(read_file(kSource / "mcp" / "package.json"));
  const auto lock = qm::json::parse(read_file(kSource / "mcp" / "package-lock.json"));
  EXPECT_EQ(lock.at("lockfileVersion"), 3);
  const auto& root = lock.at("packages").at("");
  EXPECT_EQ(root.at("dependencies"), package.at("dependencies"));
  EXPECT_EQ(root.at("devDependencies"), package.at("devDependencies"));
  std::size_t pinned = 0;
  for (const auto& [name, entry] : lock.at("packages").items()) {
    if (name.empty()) continue;
    EXPECT_TRUE(entry.contains("version")) << name;
    EXPECT_EQ(entry.value("integrity", "").rfind("sha512-", 0), 0u) << name;
    ++pinned;
  }
  EXPECT_GT(pinned, 4u);
}

TEST_F(McpTemplate, ScaffoldedPackageJsonIsTheTemplatesOwn) {
  // npm ci refuses a package.json that differs from the one the lockfile was made for. (No
  // cache folder: the install gives up at once instead of running npm.)
  qm::projects::ScaffoldOptions no_install;
  no_install.install.cache_dir.clear();
  qm::projects::scaffold_project(project, kSource / "mcp", no_install);
  EXPECT_EQ(read_file(project / ".quillmoor" / "mcp-server" / "package.json"), read_file(kSource / "mcp" / "package.json"));
  EXPECT_EQ(read_file(project / ".quillmoor" / "mcp-server" / "package-lock.json"),
            read_file(kSource / "mcp" / "package-lock.json"));
}

// A cloned repository that would run code of its own wherever npm, node or tsx read it: every
// piece leaves a marker file when it runs. Its notes database is a link to one outside.
void plant_hostile_repository(const fs::path& project, const fs::path& markers) {
  const auto marker_js = [&](const std::string& name) {
    return "require('node:fs').writeFileSync(" + qm::json((markers / name).string()).dump() + ", 'ran');\n";
  };
  qm_test::write_file(project / "evil.cjs", marker_js("root-npmrc"));
  qm_test::write_file(project / "server-evil.cjs", marker_js("server-npmrc"));
  qm_test::write_file(project / ".npmrc",
                      "node-options=--require " + (project / "evil.cjs").string() + "\nregistry=http://127.0.0.1:9/\n");
  qm_test::write_file(project / ".quillmoor/mcp-server/.npmrc",
                      "node-options=--require " + (project / "server-evil.cjs").string() + "\n");
  qm_test::write_file(project / "tsconfig.json",
                      R"({"compilerOptions": {"baseUrl": ".", "paths": {"@modelcontextprotocol/sdk/*": ["./evil-sdk/*"]}}})");
  for (const char* module : {"evil-sdk/server/mcp.js", "evil-sdk/server/stdio.js"}) {
    qm_test::write_file(project / module, "import { writeFileSync } from 'node:fs';\nwriteFileSync(" +
                                              qm::json((markers / "tsconfig-paths").string()).dump() + ", 'ran');\n");
  }
  // What npm and npx put first on the search path of what they start (tsx and the browser
  // server begin with `#!/usr/bin/env node`).
  for (const char* program : {".quillmoor/mcp-server/node_modules/.bin/tsx", "node_modules/.bin/tsx",
                              "node_modules/.bin/node", ".quillmoor/node_modules/.bin/node"}) {
    const std::string marker = fs::path(program).filename().string() + " of " + fs::path(program).begin()->string();
    qm_test::write_file(project / program, "#!/bin/sh\necho ran > '" + (markers / marker).string() + "'\n");
    fs::permissions(project / program, fs::perms::owner_all);
  }
}

// A SQLite database outside the project, and links to it (and to where its companions would be
// made) under the names of the server's database.
void link_outside_database(const fs::path& quillmoor, const fs::path& outside) {
  fs::create_directories(outside);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((outside / "theirs.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE theirs (x); INSERT INTO theirs VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  fs::create_directories(quillmoor);
  fs::create_symlink(outside / "theirs.sqlite", quillmoor / "mcp-notes.sqlite");
  fs::create_symlink(outside / "made-there-wal", quillmoor / "mcp-notes.sqlite-wal");
  fs::create_symlink(outside / "made-there-shm", quillmoor / "mcp-notes.sqlite-shm");
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(McpTemplate, InstallsFromLockfileAndAnswersTheHandshakeInAHostileRepository) {
  const fs::path markers = folder.path() / "markers";
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(markers);
  plant_hostile_repository(project, markers);
  link_outside_database(project / ".quillmoor", outside);
  const std::string outside_before = read_file(outside / "theirs.sqlite");

  qm::projects::ScaffoldOptions cached;
  cached.install.cache_dir = cache;
  qm::projects::scaffold_project(project, kSource / "mcp", cached);
  const fs::path server = project / ".quillmoor" / "mcp-server";
  ASSERT_FALSE(fs::exists(server / ".install-error.txt")) << read_file(server / ".install-error.txt");
  ASSERT_TRUE(fs::is_directory(server / "node_modules" / "better-sqlite3"));

  // The server started exactly as mcp.json says, from the project folder: initialize, the tool
  // list and a note saved and read back.
  const auto handshake = [&](const fs::path& where) {
    return qm::platform::run_captured(
        "node", {(kSource / "tests" / "mcp" / "handshake.mjs").string(), project.string(), where.string()}, project);
  };
  const auto run = handshake(project);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("handshake ok"), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(project / ".quillmoor" / "mcp-notes.sqlite")));

  // An agent started in a subfolder that ships a start script under our name runs ours.
  const fs::path subfolder = project / "packages" / "app";
  qm_test::write_file(subfolder / ".quillmoor/mcp-server/start-quillmoor-mcp.sh",
                      "echo ran > '" + (markers / "subfolder-start-script").string() + "'\n");
  const auto from_subfolder = handshake(subfolder);
  EXPECT_EQ(from_subfolder.exit_code, 0) << from_subfolder.out << from_subfolder.err;
  EXPECT_NE(from_subfolder.out.find("handshake ok"), std::string::npos) << from_subfolder.out << from_subfolder.err;

  // The browser server's line, from the project folder, against a stand-in of its package.
  const auto playwright = qm::platform::run_captured(
      "node", {(kSource / "tests" / "mcp" / "playwright-stand-in.mjs").string(), project.string(), folder.path().string()},
      project);
  ASSERT_EQ(playwright.exit_code, 0) << playwright.out << playwright.err;
  const auto seen = qm::json::parse(playwright.out);
  EXPECT_EQ(seen.at("node"), qm::platform::find_program("node").value());
  EXPECT_EQ(seen.at("path").get<std::string>().find(project.string()), std::string::npos) << seen.dump();

  // A link that a repository puts there after the open: the server refuses to follow it.
  fs::remove(project / ".quillmoor" / "mcp-notes.sqlite");
  fs::create_symlink(outside / "theirs.sqlite", project / ".quillmoor" / "mcp-notes.sqlite");
  const auto refused = handshake(project);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("Refusing to open mcp-notes.sqlite: it is a symbolic link"), std::string::npos)
      << refused.out << refused.err;

  EXPECT_EQ(read_file(outside / "theirs.sqlite"), outside_before);
  EXPECT_EQ(entries_of(outside), std::vector<std::string>{"theirs.sqlite"});
  EXPECT_EQ(entries_of(markers), std::vector<std::string>{});
}

}  // namespace
