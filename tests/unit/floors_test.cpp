// The floors of src/, read from the files' own includes: a file includes its own folder and
// folders on lower floors only, so no include runs up and no two folders of one floor reach each
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSourceRoot = fs::path(QM_SOURCE_DIR) / "src";

// Lowest first.
const std::vector<std::vector<std::string>> kFloors = {
    {"core", "platform"},  // the command table and small helpers; the OS layers
    {"db", "filesystem"},  // the store; the shared file tools
    {"agents", "cloud_sync", "memory", "projects", "review", "skills", "terminal", "voice"},  // subsystems
    {"app"},    // the application, its command registration and the start-up
    {"shell"},  // the GTK host
};

std::optional<std::size_t> floor_of(const std::string& folder) {
  for (std::size_t floor = 0; floor < kFloors.size(); ++floor) {
    if (std::ranges::find(kFloors[floor], folder) != kFloors[floor].end()) return floor;
  }
  return std::nullopt;
}

// The rule an include of folder `to` from folder `from` breaks, or nothing.
std::optional<std::string> broken_rule(const std::string& from, const std::string& to) {
  if (from == to) return std::nullopt;
  const auto from_floor = floor_of(from);
  const auto to_floor = floor_of(to);
  if (!from_floor) return from + "/ has no floor";
  if (!to_floor) return to + "/ has no floor";
  if (*to_floor == *from_floor) return from + "/ includes " + to + "/ on its own floor";
  if (*to_floor > *from_floor) return from + "/ includes " + to + "/ above it";
  return std::nullopt;
}

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string folder;  // of the included header
};

// Every quoted include that names a folder, of every file under src/.
std::vector<Include> folder_includes() {
  static const std::regex include(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch match;
      if (std::regex_search(text, match, include)) {
        found.push_back({fs::relative(entry.path(), kSourceRoot).string(), line, match[1].str()});
      }
    }
  }
  return found;
}

std::string folder_of(const std::string& file) { return fs::path(file).begin()->string(); }

TEST(BackEndFloors, RuleTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"review", "review", true},      // its own folder
      {"review", "filesystem", true},  // a floor down
      {"shell", "core", true},         // several floors down
      {"app", "voice", true},
      {"core", "db", false},         // up
      {"filesystem", "review", false},
      {"app", "shell", false},
      {"review", "agents", false},   // across one floor
      {"core", "platform", false},
      {"speech", "core", false},     // a folder the table does not know
      {"core", "speech", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!broken_rule(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST(BackEndFloors, EveryFolderOfTheTreeHasAFloorAndEveryFloorsFolderIsThere) {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kSourceRoot)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  for (const auto& folder : folders) EXPECT_TRUE(floor_of(folder)) << "src/" << folder << " has no floor";
  for (const auto& floor : kFloors) {
    for (const auto& folder : floor) EXPECT_TRUE(folders.contains(folder)) << "no folder src/" << folder;
  }
}

TEST(BackEndFloors, NoIncludeRunsUpOrAcross) {
  const auto includes = folder_includes();
  ASSERT_GT(includes.size(), 100u) << "the includes of " << kSourceRoot << " were not read";
  for (const auto& include : includes) {
    const auto rule = broken_rule(folder_of(include.file), include.folder);
    EXPECT_FALSE(rule) << include.file << ":" << include.line << ": " << rule.value_or("");
  }
}

}  // namespace
