// The MCP server template of the repository: its package files, and a real install from the
// lockfile (needs the npm registry) answering the MCP handshake with the line of mcp.json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agents/run_captured.hpp"
#include "agents/scaffolding.hpp"
#include "core/json.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QM_SOURCE_DIR;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class McpTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-mcp-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    project = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(project, ec);
  }
  fs::path project;
};

TEST(McpTemplateFiles, LockfilePinsEveryPackageOfPackageJson) {
  const auto package = qm::json::parse(read(kSource / "mcp" / "package.json"));
  const auto lock = qm::json::parse(read(kSource / "mcp" / "package-lock.json"));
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
  // npm ci refuses a package.json that differs from the one the lockfile was made for.
  fs::create_directories(project / ".quillmoor" / "mcp-server" / "node_modules");
  qm::agents::scaffold_project(project, kSource / "mcp");
  EXPECT_EQ(read(project / ".quillmoor" / "mcp-server" / "package.json"), read(kSource / "mcp" / "package.json"));
  EXPECT_EQ(read(project / ".quillmoor" / "mcp-server" / "package-lock.json"),
            read(kSource / "mcp" / "package-lock.json"));
}

TEST_F(McpTemplate, InstallsFromLockfileAndAnswersTheHandshake) {
  qm::agents::scaffold_project(project, kSource / "mcp");
  const fs::path server = project / ".quillmoor" / "mcp-server";
  ASSERT_FALSE(fs::exists(server / ".install-error.txt")) << read(server / ".install-error.txt");
  ASSERT_TRUE(fs::is_directory(server / "node_modules" / "better-sqlite3"));

  const auto run = qm::agents::run_captured("node", {(kSource / "tests" / "mcp" / "handshake.mjs").string(), project.string()},
                                            project);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("handshake ok"), std::string::npos) << run.out << run.err;
}

}  // namespace
