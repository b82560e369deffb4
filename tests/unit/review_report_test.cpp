/*
 * Checks how a title becomes a file-name slug, then how export_review_report uses that slug to
 * write a report below .quillmoor/missions. The command tests register the handlers on a
 * dispatcher of their own and work in a temporary folder, so they need no application object.
 * Successful exports are checked by reading the file back, refused ones by the error text and by
 * the link targets staying untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dispatcher.hpp"
#include "core/slug.hpp"
#include "review/commands.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;

namespace {

TEST(TitleSlug, KeepsSafeCharactersAndTrims) {
  // Other characters become hyphens, and dots, underscores and hyphens are then trimmed from both
  // ends: "  --a/b\c--  " gives "a-b-c". When nothing remains the slug is "note". The literal with
  // é and € is split in pieces because a hex escape takes in every hex digit that follows, so
  // "\xA9b" would be read as one number.
  const std::pair<const char*, const char*> cases[] = {
      {"My App", "My-App"},
      {"release_1.2-rc", "release_1.2-rc"},
      {"  --a/b\\c--  ", "a-b-c"},
      {"..hidden.", "hidden"},
      {"Caf\xC3\xA9 \xF0\x9F\x9A\x80!", "Caf"},  // é and the emoji are one character each, then trimmed
      {"a\xC3\xA9" "b\xE2\x82\xAC" "c", "a-b-c"},
      {"!!!", "note"},
      {"", "note"},
      {"._-", "note"},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(qm::slugify_title(title), slug) << title;
}

class ReviewReport : public ::testing::Test {
 protected:
  void SetUp() override { qm::review::register_review_commands(dispatcher); }
  // Lets work still in the runtime finish before the members it may use are destroyed.
  void TearDown() override { runtime.wait_idle(); }

  qm::CommandResult call(const std::string& name, qm::json args) { return qm_test::call(dispatcher, name, std::move(args)); }

  // The order of these members matters: base is initialised from folder, and dispatcher is
  // constructed on runtime.
  qm_test::TempDir folder{"qm-review"};
  const fs::path base = folder.path();
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
};

TEST_F(ReviewReport, ExportWritesTheReportUnderTheCanonicalRoot) {
  fs::create_directories(base / "app");
  fs::create_directory_symlink(base / "app", base / "link");
  // A link plus a trailing slash, so the given path differs from the canonical one that the answer
  // has to contain.
  const std::string given = (base / "link").string() + "/";

  auto r = call("export_review_report", {{"projectPath", given}, {"title", "My App"}, {"content", "first"}});
  ASSERT_TRUE(r.ok) << r.error;
  const fs::path expected = fs::canonical(base / "app") / ".quillmoor" / "missions" / "My-App-review.md";
  EXPECT_EQ(r.value, expected.string());
  EXPECT_EQ(qm_test::read_file(expected), "first");

  // Same title: the file is replaced.
  r = call("export_review_report", {{"projectPath", given}, {"title", "My App"}, {"content", "second"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(qm_test::read_file(expected), "second");

  // "///" leaves no usable character, so the slug falls back to "note". Empty content is accepted.
  r = call("export_review_report", {{"projectPath", given}, {"title", "///"}, {"content", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(fs::path(r.value.get<std::string>()).filename(), "note-review.md");
}

TEST_F(ReviewReport, ExportRefusesMissingProjectsAndLinkedFolders) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command looks at it.
  std::ofstream(base / "file") << "x";
  for (const fs::path& p : {base / "missing", base / "file"}) {
    auto r = call("export_review_report", {{"projectPath", p.string()}, {"title", "t"}, {"content", "c"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Project path is not a directory");
  }
  // A refused export must not have created the missing project folder on its way.
  EXPECT_FALSE(fs::exists(base / "missing"));

  fs::create_directories(base / "app");
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "app" / ".quillmoor");
  auto r = call("export_review_report", {{"projectPath", (base / "app").string()}, {"title", "t"}, {"content", "c"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Refusing to use .quillmoor/missions: .quillmoor is a symbolic link");
  // An empty target shows that the refusal came before a missions folder was created through the
  // link.
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));

  // The report file itself as a link out of the project: refused, its target untouched.
  fs::create_directories(base / "linked" / ".quillmoor" / "missions");
  std::ofstream(base / "outside.md") << "kept";
  // Here .quillmoor and missions are real folders, so the check on the folders passes and only the
  // check on the report file can refuse. Title "t" gives t-review.md.
  fs::create_symlink(base / "outside.md", base / "linked" / ".quillmoor" / "missions" / "t-review.md");
  r = call("export_review_report", {{"projectPath", (base / "linked").string()}, {"title", "t"}, {"content", "c"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Refusing to write .quillmoor/missions/t-review.md: it is a symbolic link");
  EXPECT_EQ(qm_test::read_file(base / "outside.md"), "kept");

  // A missing argument never reaches the handler.
  r = call("export_review_report", {{"projectPath", (base / "app").string()}, {"title", "t"}});
  EXPECT_FALSE(r.ok);
  // Only this part of the message is pinned; the text around it may vary.
  EXPECT_NE(r.error.find("invalid args `content` for command `export_review_report`"), std::string::npos) << r.error;
}

}  // namespace
