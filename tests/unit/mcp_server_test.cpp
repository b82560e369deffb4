// The MCP server template of the repository: its package files, and a real install from the
// lockfile (needs the npm registry) answering the MCP handshake with the line of mcp.json.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(McpTemplate, InstallsFromLockfileAndAnswersTheHandshake) {
  qm::agents::scaffold_project(project, kSource / "mcp");
  const fs::path server = project / ".quillmoor" / "mcp-server";
  ASSERT_FALSE(fs::exists(server / ".install-error.txt")) << read_file(server / ".install-error.txt");
  ASSERT_TRUE(fs::is_directory(server / "node_modules" / "better-sqlite3"));

  const auto run = qm::platform::run_captured("node", {(kSource / "tests" / "mcp" / "handshake.mjs").string(), project.string()},
                                            project);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("handshake ok"), std::string::npos) << run.out << run.err;
}

}  // namespace
