// The file commands through the dispatcher, against a small fixture folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <optional>

#include "support/test_app.hpp"

namespace {

using namespace qm_test;

// SetUp runs before each test, so each starts from the tree drawn below. Within one test the
// changes add up.
class FileCommands : public AppFixture {
 protected:
  // dir/
  //   top.txt, a/b/c/d/five.txt (depth 5), a/b/c/d/e/six.txt (depth 6)
  //   node_modules/hidden.js, src/dist/hidden.js, .git/HEAD, empty/inner/ (no files)
  //   bad.txt (invalid UTF-8), fifo (a FIFO), text-link -> top.txt, folder-link -> a
  //   outside/ (beside dir): kept.txt
  TempDir outside_dir;
  fs::path root;
  fs::path outside;

  void SetUp() override {
    root = dir.path();
    outside = outside_dir.path();
    write_file(root / "top.txt", "top");
    // The folders above this file are not made first, so the test helper write_file has to create
    // them. The command of the same name does not: it fails when the folder is missing.
    write_file(root / "a/b/c/d/five.txt", "5");
    write_file(root / "a/b/c/d/e/six.txt", "6");
    write_file(root / "node_modules/hidden.js");
    write_file(root / "src/dist/hidden.js");
    write_file(root / ".git/HEAD");
    fs::create_directories(root / "empty/inner");
    // The bytes 0xFF and 0xFE never occur in UTF-8, so the text becomes invalid at its third byte.
    write_file(root / "bad.txt", std::string("ok\xff\xfe", 4));
    // A plain open of a FIFO for reading blocks until a writer appears, so a command that opened
    // it without care would hang the test. A failed assertion here makes gtest skip the test body.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // The target comes first and the new link second.
    fs::create_symlink(root / "top.txt", root / "text-link");
    fs::create_directory_symlink(root / "a", root / "folder-link");
    write_file(outside / "kept.txt", "kept");
  }

  // Joins without normalising, so `..` in the argument reaches the command unchanged.
  std::string p(const std::string& relative) const { return (root / relative).string(); }
};

TEST_F(FileCommands, ListingWalksFiveDeepAndSkipsRefusedFolders) {
  // Directory order is up to the file system, so the names are sorted before comparing.
  const auto sorted_listing = [&](const std::string& folder) {
    auto files = ok("list_files", {{"projectId", "any"}, {"path", folder}}).get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    return files;
  };
  // Depth counts the file itself: a, b, c, d, five.txt makes 5, and six.txt under `e` makes 6 and
  // is left out. The FIFO and both links are missing too, and `dist` is skipped although it lies
  // below `src`. bad.txt is listed because its content plays no part.
  EXPECT_EQ(sorted_listing(root.string()), (std::vector<std::string>{"a/b/c/d/five.txt", "bad.txt", "top.txt"}));

  EXPECT_EQ(ok("list_files", {{"projectId", "x"}, {"path", p("empty")}}), json::array());
  // The refusal covers the starting folder as well: hidden.js is there, yet the answer is empty.
  EXPECT_EQ(ok("list_files", {{"projectId", "x"}, {"path", p("node_modules")}}), json::array());
  // The root may be a link (whose depth counts from it); the links below it are never followed.
  EXPECT_EQ(sorted_listing(p("folder-link")), (std::vector<std::string>{"b/c/d/e/six.txt", "b/c/d/five.txt"}));
  // A file and a missing path get the same message.
  EXPECT_EQ(err("list_files", {{"projectId", "x"}, {"path", p("top.txt")}}), "Path is not a directory");
  EXPECT_EQ(err("list_files", {{"projectId", "x"}, {"path", p("missing")}}), "Path is not a directory");
  // `projectId` has to be present, though the listings above come out right with arbitrary values
  // such as "any" and "x".
  EXPECT_EQ(err("list_files", {{"path", root.string()}}),
            "invalid args `projectId` for command `list_files`: command list_files missing required key projectId");
}

TEST_F(FileCommands, ListingStopsOneBeyondAThousand) {
  fs::create_directories(root / "many");
  // 1,500 is well past the limit, so the walk has to stop early and not merely run out of files.
  for (int i = 0; i < 1500; ++i) write_file(root / "many" / ("f" + std::to_string(i)));
  const json listed = ok("list_files", {{"projectId", "x"}, {"path", p("many")}});
  ASSERT_EQ(listed.size(), 1001u);
  // The first 1,001 in the order the system lists them.
  std::vector<std::string> order;
  // This relies on the file system giving an unchanged folder in the same order twice. The match
  // also shows that the command cuts the list without sorting it first.
  for (const auto& e : fs::directory_iterator(root / "many")) order.push_back(e.path().filename().string());
  order.resize(1001);
  EXPECT_EQ(listed.get<std::vector<std::string>>(), order);
}

TEST_F(FileCommands, EachCommandAnswersItsResultOrTheReason) {
  const std::string big = p("big.bin");
  // 16 << 20 is 16,777,216, the limit named in the expected message; the extra byte makes this
  // file just too large.
  write_file(big, std::string((16u << 20) + 1, 'x'));
  struct Case {
    const char* what;
    const char* command;
    json args;
    std::optional<std::string> error;  // nullopt: succeeds
    // May be empty, for rows with nothing to check on disk.
    std::function<void()> after;       // checks of the file system afterwards
  };
  // The rows run from top to bottom on one tree and build on each other, so they cannot be
  // reordered freely. For example, new.txt is written, emptied by create_file and then renamed
  // over top.txt, and `x/y` exists only because of the nested-folder row.
  const std::vector<Case> cases = {
      {"read a text file", "read_file", {{"path", p("top.txt")}}, std::nullopt, {}},
      {"read through a link", "read_file", {{"path", p("text-link")}}, std::nullopt, {}},
      {"read a folder", "read_file", {{"path", p("a")}}, "Path is not a file", {}},
      {"read a FIFO", "read_file", {{"path", p("fifo")}}, "Path is not a file", {}},
      {"read a missing file", "read_file", {{"path", p("missing")}}, "No such file or directory", {}},
      {"read invalid UTF-8", "read_file", {{"path", p("bad.txt")}}, "stream did not contain valid UTF-8", {}},
      {"read beyond 16 MiB", "read_file", {{"path", big}}, big + " is larger than 16777216 bytes", {}},
      {"read a relative path", "read_file", {{"path", "top.txt"}}, "Path is not absolute", {}},
      {"read with ..", "read_file", {{"path", p("a/../top.txt")}}, "Path contains a .. component", {}},

      {"write a new file", "write_file", {{"path", p("new.txt")}, {"content", "héllo"}}, std::nullopt,
       [&] { EXPECT_EQ(read_file(p("new.txt")), "héllo"); }},
      {"write over a longer file", "write_file", {{"path", p("top.txt")}, {"content", "t"}}, std::nullopt,
       [&] { EXPECT_EQ(read_file(p("top.txt")), "t"); }},
      {"write into a missing folder", "write_file", {{"path", p("nowhere/x.txt")}, {"content", "x"}},
       p("nowhere/x.txt") + ": No such file or directory", [&] { EXPECT_FALSE(fs::exists(p("nowhere"))); }},
      {"write through a link", "write_file", {{"path", p("text-link")}, {"content", "x"}},
       "Refusing to write " + p("text-link") + ": it is a symbolic link",
       [&] { EXPECT_EQ(read_file(p("top.txt")), "t"); }},
      {"write into a FIFO", "write_file", {{"path", p("fifo")}, {"content", "x"}},
       "Refusing to write " + p("fifo") + ": it is not a regular file", {}},
      {"write a device", "write_file", {{"path", "/dev/null"}, {"content", "x"}},
       "Refusing to write /dev/null: it is not a regular file", {}},
      {"write a folder", "write_file", {{"path", p("a")}, {"content", "x"}},
       "Refusing to write " + p("a") + ": it is not a regular file", {}},
      {"write a relative path", "write_file", {{"path", "x.txt"}, {"content", "x"}}, "Path is not absolute", {}},
      {"create empties a file", "create_file", {{"path", p("new.txt")}}, std::nullopt,
       [&] { EXPECT_EQ(fs::file_size(p("new.txt")), 0u); }},

      {"create nested folders", "create_folder", {{"path", p("x/y/z")}}, std::nullopt,
       [&] { EXPECT_TRUE(fs::is_directory(p("x/y/z"))); }},
      {"create an existing folder", "create_folder", {{"path", p("x/y")}}, std::nullopt, {}},
      {"create a folder over a file", "create_folder", {{"path", p("top.txt")}}, "File exists", {}},
      {"create a folder with ..", "create_folder", {{"path", p("x/../../escape")}}, "Path contains a .. component",
       [&] { EXPECT_FALSE(fs::exists(root.parent_path() / "escape")); }},

      {"rename replaces a file", "rename_path", {{"oldPath", p("new.txt")}, {"newPath", p("top.txt")}}, std::nullopt,
       [&] {
         // Before this row top.txt held "t", one byte, and new.txt was empty. Size 0 at the new
         // path therefore shows that the old file was replaced.
         EXPECT_FALSE(fs::exists(p("new.txt")));
         EXPECT_EQ(fs::file_size(p("top.txt")), 0u);
       }},
      {"rename a missing entry", "rename_path", {{"oldPath", p("missing")}, {"newPath", p("other")}},
       "No such file or directory", {}},
      {"rename to a relative path", "rename_path", {{"oldPath", p("top.txt")}, {"newPath", "top.txt"}},
       "Path is not absolute", [&] { EXPECT_TRUE(fs::exists(p("top.txt"))); }},

      {"delete a folder link removes the link only", "delete_path", {{"path", p("folder-link")}}, std::nullopt,
       [&] {
         // is_symlink looks at the link itself, while exists would follow it to `a`. The next
         // check shows that the folder behind the link kept its files.
         EXPECT_FALSE(fs::is_symlink(p("folder-link")));
         EXPECT_TRUE(fs::exists(p("a/b/c/d/five.txt")));
       }},
      {"delete a missing path", "delete_path", {{"path", p("missing")}}, "No such file or directory", {}},
      {"delete /", "delete_path", {{"path", "/"}}, "Refusing to delete /", {}},
      {"delete //.", "delete_path", {{"path", "//."}}, "Refusing to delete /", {}},
      {"delete a relative path", "delete_path", {{"path", "a"}}, "Path is not absolute", {}},
  };
  for (const Case& c : cases) {
    // `call` hands back failures as a result, so one loop can handle both outcomes.
    const qm::CommandResult r = call(c.command, c.args);
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.error, *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
    }
    // Runs at once, before the next row changes the files again. The test for empty is needed
    // because calling an empty std::function throws.
    if (c.after) c.after();
  }
  // The read rows above check only success or the error, so the returned content is checked here,
  // on a file that no row changes.
  EXPECT_EQ(ok("read_file", {{"path", p("a/b/c/d/five.txt")}}), "5");
}

TEST_F(FileCommands, RecursiveDeleteRemovesInnerLinksAsLinks) {
  // Both links sit inside the folder to be deleted and lead out of it, one to a folder and one to
  // a file. A delete that followed the first would take kept.txt with it.
  fs::create_directory_symlink(outside, root / "a/b/out");
  fs::create_symlink(outside / "kept.txt", root / "a/b/c/kept-link");
  ok("delete_path", {{"path", p("a")}});
  EXPECT_FALSE(fs::exists(p("a")));
  // Comparing the content, not just the existence, also catches a file that was emptied through
  // its link.
  EXPECT_EQ(read_file(outside / "kept.txt"), "kept");
  // A neighbour of the deleted folder stays, so the delete did not reach above `a`.
  EXPECT_TRUE(fs::exists(root / "top.txt"));
}

}  // namespace
