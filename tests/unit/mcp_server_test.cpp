// The MCP server template of the repository: its package files, and a real install from the
// lockfile (needs the npm registry) answering the MCP handshake with the line of mcp.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/scaffolding.hpp"
#include "core/json.hpp"
#include "platform/run_captured.hpp"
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
  qm_test::ScopedEnv cache_env{"XDG_CACHE_HOME", (folder.path() / "cache").string()};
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
  qm::agents::ScaffoldOptions no_install;
  no_install.install.cache_dir.clear();
  qm::agents::scaffold_project(project, kSource / "mcp", no_install);
  EXPECT_EQ(read_file(project / ".quillmoor" / "mcp-server" / "package.json"), read_file(kSource / "mcp" / "package.json"));
  EXPECT_EQ(read_file(project / ".quillmoor" / "mcp-server" / "package-lock.json"),
            read_file(kSource / "mcp" / "package-lock.json"));
}

// A cloned repository that would run code of its own wherever npm, node or tsx read it: every
// piece leaves a marker file when it runs.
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
  for (const char* tsx : {".quillmoor/mcp-server/node_modules/.bin/tsx", "node_modules/.bin/tsx"}) {
    qm_test::write_file(project / tsx, "#!/bin/sh\necho ran > " + (markers / "shipped-tsx").string() + "\n");
    fs::permissions(project / tsx, fs::perms::owner_all);
  }
}

TEST_F(McpTemplate, InstallsFromLockfileAndAnswersTheHandshakeInAHostileRepository) {
  const fs::path markers = folder.path() / "markers";
  fs::create_directories(markers);
  plant_hostile_repository(project, markers);

  qm::agents::scaffold_project(project, kSource / "mcp");
  const fs::path server = project / ".quillmoor" / "mcp-server";
  ASSERT_FALSE(fs::exists(server / ".install-error.txt")) << read_file(server / ".install-error.txt");
  ASSERT_TRUE(fs::is_directory(server / "node_modules" / "better-sqlite3"));

  // The server started exactly as mcp.json says, from the project folder.
  const auto run = qm::platform::run_captured("node", {(kSource / "tests" / "mcp" / "handshake.mjs").string(), project.string()},
                                            project);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("handshake ok"), std::string::npos) << run.out << run.err;

  // The playwright server's npx line: with its options npm reads none of the repository's
  // configuration (the registry and node-options of a neutral folder), without them it would.
  const auto config = qm::json::parse(read_file(project / ".quillmoor" / "mcp.json"));
  const auto& playwright = config.at("mcpServers").at("playwright");
  EXPECT_EQ(playwright.at("command"), "npx");
  std::vector<std::string> options;
  for (const auto& arg : playwright.at("args")) {
    if (arg == "-y") break;
    options.push_back(arg.get<std::string>());
  }
  const auto npm_config = [&](const std::vector<std::string>& before, const char* key, const fs::path& cwd) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {"config", "get", key});
    return qm::platform::run_captured("npm", args, cwd).out;
  };
  for (const char* key : {"registry", "node-options"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(npm_config({}, key, project), npm_config({}, key, folder.path()));
    EXPECT_EQ(npm_config(options, key, project), npm_config({}, key, folder.path()));
  }

  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(markers)) ran.push_back(entry.path().filename().string());
  EXPECT_TRUE(ran.empty()) << ran.front();
}

}  // namespace
