// Where the shell's web contexts keep their pages' data, for the paths the environment gives.
#include "shell/website_data.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace {

using namespace qm_test;

TEST(WebsiteData, EachContextHasFoldersOfItsOwnAndNoneWithoutADataFolder) {
  struct Case {
    std::optional<std::string> home, xdg_data;
    bool kept;
  };
  const TempDir home("qm-home");
  const fs::path cache = home.path() / "cache/dev.quillmoor.app";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {"", "relative/data", false},
      {home.str(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home.value_or(""));
    ScopedEnv x("XDG_DATA_HOME", c.xdg_data.value_or(""));
    if (!c.home) unsetenv("HOME");
    if (!c.xdg_data) unsetenv("XDG_DATA_HOME");
    const qm::AppPaths paths = qm::resolve_app_paths();
    SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg_data.value_or("(unset)"));
    // The app's own pages and the browser panel's pages alike.
    for (const char* context : {"webview", "browser"}) {
      const auto folders = qm::shell::website_data_folders(paths, cache, context);
      ASSERT_EQ(folders.has_value(), c.kept) << context;
      if (!folders) continue;
      EXPECT_EQ(folders->data, home.path() / ".local/share/dev.quillmoor.app" / context);
      EXPECT_EQ(folders->cache, cache / context);
    }
  }
}

// The shell's caches go to this user's cache folder; with none named, to a private folder made
// anew, never to a fixed name in the shared temporary folder that another user could make first.
TEST(WebsiteData, ShellCachesUseTheUsersCacheFolderOrAPrivateFolderOfTheirOwn) {
  struct Case {
    std::optional<std::string> home, xdg_cache;
    std::string expected;  // below the test's home; empty: a private folder in TMPDIR
  };
  const TempDir home("qm-home");
  const TempDir temp("qm-tmp");
  ScopedEnv tmpdir("TMPDIR", temp.str());
  const std::vector<Case> cases = {
      {home.str(), std::nullopt, ".cache/dev.quillmoor.app"},
      {home.str(), home.str() + "/xdg-cache", "xdg-cache/dev.quillmoor.app"},
      {home.str(), "relative/cache", ".cache/dev.quillmoor.app"},
      {std::nullopt, std::nullopt, ""},
      {"", "relative/cache", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home.value_or(""));
    ScopedEnv x("XDG_CACHE_HOME", c.xdg_cache.value_or(""));
    if (!c.home) unsetenv("HOME");
    if (!c.xdg_cache) unsetenv("XDG_CACHE_HOME");
    SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg_cache.value_or("(unset)"));
    const qm::AppPaths paths = qm::resolve_app_paths();
    const auto first = qm::shell::shell_cache_folder(paths);
    if (!c.expected.empty()) {
      EXPECT_EQ(first.path, home.path() / c.expected);
      EXPECT_FALSE(first.made_for_this_run);
      continue;
    }
    const auto second = qm::shell::shell_cache_folder(paths);
    EXPECT_TRUE(first.made_for_this_run);
    EXPECT_NE(first.path, second.path);  // made anew, not a name known in advance
    for (const auto& folder : {first, second}) {
      EXPECT_EQ(folder.path.parent_path(), temp.path());
      EXPECT_NE(folder.path, temp.path() / "dev.quillmoor.app");
      struct stat st {};
      ASSERT_EQ(lstat(folder.path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, geteuid());
    }
  }
  // A folder of that fixed name made in advance by someone else is not used.
  ASSERT_EQ(mkdir((temp.path() / "dev.quillmoor.app").c_str(), 0777), 0);
  ScopedEnv h("HOME", "");
  ScopedEnv x("XDG_CACHE_HOME", "");
  EXPECT_NE(qm::shell::shell_cache_folder(qm::resolve_app_paths()).path, temp.path() / "dev.quillmoor.app");
}

}  // namespace
