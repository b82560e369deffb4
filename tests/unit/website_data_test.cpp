// Where the shell's web contexts keep their pages' data, for the paths the environment gives.
#include "shell/website_data.hpp"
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

}  // namespace
