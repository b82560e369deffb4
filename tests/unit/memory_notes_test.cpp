// Memory notes through the dispatcher: note names from titles, listing filters and order, reads
// and writes (never through a link, FIFO or folder), and create_memory_note's project lookup.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "db/init_database.hpp"
#include "memory/memory_notes.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;

// The paths all hang off the temporary folder dir of the base fixture. outside is a sibling of
// project, so a note can reach it only by leaving the project, and its secret.md holds known text
// that later checks read back to show that nothing wrote there.
class MemoryNotes : public AppFixture {
 protected:
  // Declaration order matters: members are initialised in the order they are declared, and memory
  // is built from project.
  fs::path project = dir.path() / "project";
  fs::path memory = project / ".quillmoor" / "memory";
  fs::path outside = dir.path() / "outside";

  // The memory folder is not made here. Tests about a missing folder depend on that; the others
  // create it themselves or let a write create it.
  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(outside);
    write_file(outside / "secret.md", "outside");
  }

  json args(const std::string& key, const std::string& value) { return {{"projectPath", project.string()}, {key, value}}; }
  json list(const std::string& query) { return ok("list_memory_notes", args("query", query)); }
  // read and write hand back the whole CommandResult, so a test can look at the value or at the
  // error; list yields the value alone.
  qm::CommandResult read(const std::string& title) { return call("read_memory_note", args("title", title)); }
  qm::CommandResult write(const std::string& title, const std::string& content) {
    json a = args("title", title);
    a["content"] = content;
    return call("write_memory_note", a);
  }
};

// The cases share one memory folder and nothing is cleaned between them. Three titles end up as
// note.md, so the second and third of these writes must replace an existing note.
TEST_F(MemoryNotes, TitlesBecomeNoteFileNames) {
  // Dashes are not collapsed, so two spaces give two. An .md ending is not doubled, but the match
  // is case-sensitive, so x.MD gains a second one. Leading dots, dashes and underscores go, as do
  // the dashes that trailing non-ASCII letters would leave. A title with nothing left falls back
  // to note.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "note.md"},
      {"   ", "note.md"},
      {"My Note", "My-Note.md"},
      {"a  b", "a--b.md"},
      {"x.md", "x.md"},
      {"x.MD", "x.MD.md"},
      {"../secret", "secret.md"},
      {"_ideas", "ideas.md"},
      {"Caf\xC3\xA9", "Caf.md"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "note.md"},
      {"a/b\\c:d", "a-b-c-d.md"},
  };
  for (const auto& [title, name] : cases) {
    SCOPED_TRACE(title);
    // The title makes the text differ from case to case, so a note.md left by an earlier case
    // cannot pass for a new write. The final CR LF shows up any trimming or line-ending
    // conversion.
    const std::string content = "text of " + title + "\r\n";
    const auto written = write(title, content);
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.value, name);
    EXPECT_EQ(read_file(memory / name), content);
    const auto back = read(title);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value, content);
  }
  EXPECT_EQ(read_file(outside / "secret.md"), "outside");
  // Called directly, without the dispatcher. The expected path starts from the canonical project
  // folder, so the check also holds when the temporary folder is itself reached through a link.
  EXPECT_EQ(qm::memory::resolve_memory_note_path(project.string(), "../x"), fs::canonical(project) / ".quillmoor/memory/x.md");

  // Replacing and emptying.
  ASSERT_TRUE(write("My Note", "second").ok);
  EXPECT_EQ(read_file(memory / "My-Note.md"), "second");
  ASSERT_TRUE(write("My Note", "").ok);
  EXPECT_TRUE(fs::exists(memory / "My-Note.md"));
  EXPECT_EQ(fs::file_size(memory / "My-Note.md"), 0u);
}

TEST_F(MemoryNotes, ListingFiltersTheWholeNameAndSortsByBytes) {
  // A project without a memory folder gets one, and an empty list.
  EXPECT_EQ(list(""), json::array());
  // Checked before the files below are written, because write_file makes missing folders itself
  // and would hide a listing that did not.
  EXPECT_TRUE(fs::is_directory(memory));

  // Written straight to disk, since the write command would turn many of these names into slugs.
  // The last five must not be listed: wrong case, wrong ending, nothing before the ending, a name
  // that is not UTF-8, and no ending.
  for (const char* name : {"a.md", "B.md", "memo.md", "My Note.md", "_ideas.md", "x.MD", "x.md.bak", ".md", "\xFF.md",
                           "notes"}) {
    write_file(memory / name, "n");
  }
  // A folder with a note's name is listed too, although reading or writing it is refused.
  fs::create_directories(memory / "plans.md");
  // Byte order puts B (0x42) and M (0x4D) before the underscore (0x5F), and that before a (0x61).
  // The query ignores case and is matched against the name with its ending, so md finds them all.
  // It is not trimmed: a single space finds My Note.md, while a space before memo finds nothing.
  const std::vector<std::pair<std::string, json>> cases = {
      {"", {"B.md", "My Note.md", "_ideas.md", "a.md", "memo.md", "plans.md"}},
      {"md", {"B.md", "My Note.md", "_ideas.md", "a.md", "memo.md", "plans.md"}},
      {".md", {"B.md", "My Note.md", "_ideas.md", "a.md", "memo.md", "plans.md"}},
      {"MEM", {"memo.md"}},
      {" ", {"My Note.md"}},
      {"b", {"B.md"}},
      {" memo", json::array()},
      {"zzz", json::array()},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(list(query), names) << "query \"" << query << "\"";
}

TEST_F(MemoryNotes, ReadsFollowTheSlugAndRefuseAnythingButAFile) {
  // Reading a project without a memory folder creates nothing.
  EXPECT_EQ(read("x").error, "No such file or directory");
  // This has to come before the seeding below, which creates the folder.
  EXPECT_FALSE(fs::exists(project / ".quillmoor"));

  write_file(memory / "My Note.md", "outside-made");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte (0x80 to 0xBF), so the
  // text is invalid.
  write_file(memory / "bad.md", "\xC3\x28");
  fs::create_directories(memory / "plans.md");
  // The target is a readable regular file, so the refusal shows that the link itself is judged and
  // not what it points to.
  fs::create_symlink(outside / "secret.md", memory / "link.md");
  // Opening a FIFO for reading normally blocks until a writer comes, so a read that did not check
  // the file type would hang here instead of failing.
  ASSERT_EQ(::mkfifo((memory / "pipe.md").c_str(), 0644), 0);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Note", "No such file or directory"},  // listed as My Note.md, read as My-Note.md
      {"bad", "stream did not contain valid UTF-8"},
      {"plans.md", (memory / "plans.md").string() + " is not a regular file"},
      {"link", (memory / "link.md").string() + " is not a regular file"},
      {"pipe", (memory / "pipe.md").string() + " is not a regular file"},
  };
  for (const auto& [title, error] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(read(title).error, error);
  }
  // The title that failed above now succeeds, because the file its slug names exists. My Note.md
  // is still there and is still not what this title reads.
  write_file(memory / "My-Note.md", "made here");
  EXPECT_EQ(read("My Note").value, "made here");
  // No file is called _ideas.md in this test, so the title falls back to its slug, ideas.md. The
  // next test has such a file, and there the exact name wins.
  write_file(memory / "ideas.md", "ideas");
  EXPECT_EQ(read("_ideas.md").value, "ideas");
}

// Lookup has two steps: a title equal to the full name of an existing note, ending included, picks
// that file, and any other title goes by its slug.
TEST_F(MemoryNotes, AListedNameAddressesThatNoteEvenWhenItIsNotItsSlug) {
  write_file(memory / "Second Note.md", "made by hand");
  write_file(memory / "_ideas.md", "hand ideas");
  // This is the name that Second Note.md slugs to. With both files present and their texts
  // different, a mix-up of the two shows as wrong content.
  write_file(memory / "Second-Note.md", "the slug's own note");

  // Each name as the listing shows it reads that file.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"Second Note.md", "made by hand"}, {"_ideas.md", "hand ideas"}, {"Second-Note.md", "the slug's own note"}}) {
    SCOPED_TRACE(name);
    const auto back = read(name);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value, text);
  }

  // Saving under a listed name writes that note and no other.
  const auto saved = write("Second Note.md", "edited");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, "Second Note.md");
  EXPECT_EQ(read_file(memory / "Second Note.md"), "edited");
  EXPECT_EQ(read_file(memory / "Second-Note.md"), "the slug's own note");

  // A title that names no note yet, or that is not a listed name, still goes by its slug.
  EXPECT_EQ(write("Third Note.md", "new").value, "Third-Note.md");
  EXPECT_EQ(write("Second Note", "slug").value, "Second-Note.md");
  EXPECT_EQ(read_file(memory / "Second Note.md"), "edited");
  // The slashes become dashes and the leading dots and dash are dropped, so the path collapses
  // into one file name inside the memory folder.
  EXPECT_EQ(write("../outside/secret.md", "x").value, "outside-secret.md");
  EXPECT_EQ(read_file(outside / "secret.md"), "outside");
}

TEST_F(MemoryNotes, WritesNeverGoThroughALinkOrIntoAFifo) {
  fs::create_directories(memory);
  fs::create_symlink(outside / "secret.md", memory / "link.md");
  // The target does not exist, so a plain open that creates files would follow the link and make
  // new.md outside. A check that follows links would also report the name as free.
  fs::create_symlink(outside / "new.md", memory / "dangling.md");
  // Opening a FIFO for writing normally blocks while nobody reads it, so the file type has to be
  // known before any such open.
  ASSERT_EQ(::mkfifo((memory / "pipe.md").c_str(), 0644), 0);
  fs::create_directories(memory / "plans.md");
  for (const auto& [title, file] : std::vector<std::pair<std::string, std::string>>{
           {"link", "link.md"}, {"dangling", "dangling.md"}, {"pipe", "pipe.md"}, {"plans.md", "plans.md"}}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(write(title, "written").error, (memory / file).string() + " is not a regular file");
  }
  EXPECT_EQ(read_file(outside / "secret.md"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new.md"));
}

TEST_F(MemoryNotes, AMemoryFolderBehindALinkIsRefused) {
  // The link stands one level above the memory folder, and the message names that level. A check
  // of the last path component alone would miss it.
  fs::create_directory_symlink(outside, project / ".quillmoor");
  const std::string refused = "Refusing to use .quillmoor/memory: .quillmoor is a symbolic link";
  EXPECT_EQ(err("list_memory_notes", args("query", "")), refused);
  EXPECT_EQ(read("secret").error, refused);
  EXPECT_EQ(write("secret", "x").error, refused);
  EXPECT_EQ(read_file(outside / "secret.md"), "outside");
  // outside has no memory folder, so a listing or write that followed the link and created what
  // was missing would leave one here.
  EXPECT_FALSE(fs::exists(outside / "memory"));

  for (const std::string& path : {(outside / "secret.md").string(), (dir.path() / "none").string()}) {
    EXPECT_EQ(err("list_memory_notes", {{"projectPath", path}, {"query", ""}}), "Project path is not a directory");
    EXPECT_EQ(err("write_memory_note", {{"projectPath", path}, {"title", "t"}, {"content", ""}}),
              "Project path is not a directory");
  }
}

TEST_F(MemoryNotes, CreateMemoryNoteWritesIntoTheSavedProjectOfThatId) {
  ASSERT_EQ(qm::db::init_database(handle, app.db()), std::nullopt);
  const fs::path other = dir.path() / "other";
  fs::create_directories(memory);
  fs::create_directories(other);
  // p1 stands twice: the current project must win over the stale history entry, which points to
  // other. The plain string between the entries must be skipped without ending the search, or p2
  // behind it would be unknown.
  const json workspace = {
      {"project", {{"id", "p1"}, {"name", "project"}, {"path", project.string()}}},
      {"workspaceHistory",
       {{{"project", {{"id", "p1"}, {"name", "stale"}, {"path", other.string()}}}},
        "not an entry",
        {{"project", {{"id", "p2"}, {"name", "other"}, {"path", other.string()}}}}}},
  };
  ok("update_settings", {{"key", "workspaceState"}, {"value", workspace}});

  // The program's working folder gets nothing, whatever happens.
  TempDir cwd;
  const fs::path was = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below, before cwd is
  // destroyed. The checks in between are EXPECT ones, which do not leave the test early.
  fs::current_path(cwd.path());
  struct Case {
    std::string id, title, answer, file;
  };
  // Names are made differently from write_memory_note: My Note keeps its space, an empty title
  // gives .md, and two dots plus the ending give ...md. Slash and colon still become dashes. The
  // answer is the project id, a colon and the path within the project.
  const std::vector<Case> cases = {
      {"p1", "a/b:c", "p1:.quillmoor/memory/a-b-c.md", (memory / "a-b-c.md").string()},
      {"p1", "My Note", "p1:.quillmoor/memory/My Note.md", (memory / "My Note.md").string()},
      {"p1", "", "p1:.quillmoor/memory/.md", (memory / ".md").string()},
      {"p1", "..", "p1:.quillmoor/memory/...md", (memory / "...md").string()},
      {"p2", "x", "No such file or directory", ""},  // its memory folder is missing
      {"zz", "x", "Unknown project id: zz", ""},
      {"", "x", "Unknown project id: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.title);
    const auto r = call("create_memory_note", {{"projectId", c.id}, {"title", c.title}, {"content", "body"}});
    // answer holds the value of a success or the text of an error; file is empty for the cases
    // that must fail.
    EXPECT_EQ(r.ok ? r.value.get<std::string>() : r.error, c.answer);
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(c.file), "body");
    }
  }
  // write_memory_note creates a missing memory folder, but this command must not.
  EXPECT_FALSE(fs::exists(other / ".quillmoor"));
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  fs::current_path(was);

  EXPECT_EQ(ok("search_memory", {{"projectId", "p1"}, {"query", "a"}}), json::array());
  EXPECT_EQ(ok("index_memory", {{"projectId", "p1"}}), json());
}

TEST_F(MemoryNotes, ConcurrentWritesOfOneNoteLeaveOneWholeContent) {
  std::vector<std::future<qm::CommandResult>> answers;
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    // Each content is 1 MiB of one letter, a to h, so a file mixed from two writes, or cut short,
    // equals none of the eight.
    contents.push_back(std::string(1 << 20, static_cast<char>('a' + i)));
    json a = args("title", "shared");
    a["content"] = contents.back();
    answers.push_back(send(app, "write_memory_note", a));
  }
  for (auto& answer : answers) ASSERT_TRUE(answer.get().ok);
  const std::string kept = read_file(memory / "shared.md");
  // The order of the writes is not fixed, so any of the contents may win.
  EXPECT_NE(std::find(contents.begin(), contents.end(), kept), contents.end());
}

// While saves run, the memory folder and a link to a folder outside trade places again and
// again (one atomic exchange each time): a save goes into the real folder or is refused, and no
// note or temporary ever lands outside.
TEST_F(MemoryNotes, AMemoryFolderSwappedForALinkWhileSavesRunKeepsEveryNoteInside) {
  fs::create_directories(memory);
  // The link sits beside the memory folder because a rename cannot cross file systems. The
  // exchange leaves both names in existence at every moment, so a save never finds the folder
  // missing.
  const fs::path link = project / ".quillmoor" / "memory-link";
  fs::create_directory_symlink(outside, link);
  std::atomic<bool> saving{true};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (saving) {
      // A failed ASSERT here returns from the lambda only: the swapping stops and the test goes
      // on.
      ASSERT_EQ(::renameat2(AT_FDCWD, memory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0)
          << std::strerror(errno);
      ++swaps;
    }
  });
  constexpr int kSaves = 2000;
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < kSaves; ++i) {
    json a = args("title", "Note " + std::to_string(i));
    a["content"] = "note " + std::to_string(i);
    answers.push_back(send(app, "write_memory_note", a));
  }
  int saved = 0;
  for (auto& answer : answers) {
    const qm::CommandResult r = answer.get();
    if (r.ok) {
      ++saved;
    } else {
      EXPECT_EQ(r.error, "Refusing to use .quillmoor/memory: .quillmoor/memory is a symbolic link");
    }
  }
  // Cleared only after every answer has arrived, so the swapping spans all the saves. The join
  // must come before the checks, which need the two names to stand still.
  saving = false;
  swapper.join();
  // An odd number of swaps leaves the names exchanged. One more puts the real folder back under
  // memory, where the checks look for it.
  if (fs::is_symlink(memory)) {
    ASSERT_EQ(::renameat2(AT_FDCWD, memory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }

  // Without a single swap the checks below would pass without having tested anything.
  EXPECT_GT(swaps.load(), 0);
  std::vector<std::string> outside_names;
  for (const auto& entry : fs::directory_iterator(outside)) outside_names.push_back(entry.path().filename().string());
  EXPECT_EQ(outside_names, std::vector<std::string>{"secret.md"});
  int inside = 0;
  for (const auto& entry : fs::directory_iterator(memory)) {
    const std::string name = entry.path().filename().string();
    // Five characters go for the prefix and three for the ending: Note-12.md has ten, so two are
    // taken from position 5, giving 12.
    const std::string number = name.substr(5, name.size() - 8);  // "Note-N.md"
    EXPECT_EQ(read_file(entry.path()), "note " + number) << name;
    ++inside;
  }
  // The titles all differ, so each save reported as done must have its own file. A lost note, a
  // leftover temporary or a file from a refused save would upset the count.
  EXPECT_EQ(inside, saved);
}

}  // namespace
