// Files that hold the user's words are replaced whole: saves of one file land in the order sent,
// a full disk leaves the old text whole and names the file, the file keeps its mode, and only
// stale temporaries of ours are ever removed. A file with other hard links, in a folder the user
// may not write, of another owner or whose rename is refused is written in place, keeps its
// links and owner, and is saved wherever a plain write would be.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "filesystem/file_writes.hpp"
#include "platform/run_captured.hpp"
#include "support/ipc_child.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;

class WholeFileWrites : public AppFixture {
 protected:
  fs::path project = dir.path() / "project";

  void SetUp() override { fs::create_directories(project / ".quillmoor" / "memory"); }

  // The command that saves `content` to the file of `what`, and that file.
  struct Save {
    const char* what;
    std::string command;
    std::function<json(const std::string& content)> args;
    fs::path file;
  };
  std::vector<Save> saves() {
    const fs::path real = fs::canonical(project);
    return {
        {"write_file", "write_file",
         [=](const std::string& c) { return json{{"path", (project / "plain.txt").string()}, {"content", c}}; },
         project / "plain.txt"},
        {"memory note", "write_memory_note",
         [=](const std::string& c) { return json{{"projectPath", project.string()}, {"title", "Plan"}, {"content", c}}; },
         real / ".quillmoor/memory/Plan.md"},
        {"review report", "export_review_report",
         [=](const std::string& c) { return json{{"projectPath", project.string()}, {"title", "App"}, {"content", c}}; },
         real / ".quillmoor/missions/App-review.md"},
    };
  }
};

// The files of the folder named like our temporaries.
std::vector<std::string> our_temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && qm::filesystem::is_temporary_name(name)) names.push_back(name);
  }
  return names;
}

TEST_F(WholeFileWrites, SavesOfOneFileLandInTheOrderSent) {
  for (const Save& save : saves()) {
    SCOPED_TRACE(save.what);
    for (int pair = 0; pair < 60; ++pair) {
      // Large enough that the first write is still at work when the second arrives.
      const std::string older(1 << 20, 'a' + pair % 26), newer = "newer " + std::to_string(pair);
      auto first = send(app.dispatcher(), save.command, save.args(older));
      auto second = send(app.dispatcher(), save.command, save.args(newer));
      ASSERT_TRUE(first.get().ok);
      ASSERT_TRUE(second.get().ok);
      ASSERT_EQ(read_file(save.file), newer) << "pair " << pair;
    }
    EXPECT_TRUE(our_temporaries(save.file.parent_path()).empty());
  }
}

TEST_F(WholeFileWrites, AFileKeepsItsModeAndANewOneGetsTheUsual) {
  const fs::path kept = project / "kept.sh";
  write_file(kept, "old");
  ::chmod(kept.c_str(), 0750);
  ok("write_file", {{"path", kept.string()}, {"content", "new"}});
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(read_file(kept), "new");

  const mode_t mask = ::umask(022);
  ::umask(mask);
  ok("write_file", {{"path", (project / "fresh.txt").string()}, {"content", "x"}});
  ASSERT_EQ(::stat((project / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(WholeFileWrites, OnlyStaleTemporariesOfOursAreRemoved) {
  const fs::path memory = project / ".quillmoor" / "memory";
  const std::vector<std::string> kept_names = {
      ".Plan.md.XXXXXX",                 // not our form
      ".Plan.md.quillmoor-tmp-abc",      // too short a suffix
      "Plan.md.quillmoor-tmp-abcdef",    // no leading dot
      ".Plan.md.quillmoor-tmp-abc_ef",   // not letters and digits
      "notes.md",
  };
  for (const auto& name : kept_names) write_file(memory / name, "user text");
  write_file(memory / ".Plan.md.quillmoor-tmp-Stale1", "half a text");
  write_file(memory / ".Other.md.quillmoor-tmp-Stale2", "half another");
  // One whose writer is still at work: it holds the lock.
  write_file(memory / ".Busy.md.quillmoor-tmp-Busy12", "being written");
  const int busy = ::open((memory / ".Busy.md.quillmoor-tmp-Busy12").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  fs::create_directory(memory / ".Dir.md.quillmoor-tmp-Folder");  // a folder is never ours

  ok("write_memory_note", {{"projectPath", project.string()}, {"title", "Plan"}, {"content", "whole"}});
  EXPECT_EQ(our_temporaries(memory), (std::vector<std::string>{".Busy.md.quillmoor-tmp-Busy12"}));
  EXPECT_TRUE(fs::is_directory(memory / ".Dir.md.quillmoor-tmp-Folder"));
  for (const auto& name : kept_names) EXPECT_EQ(read_file(memory / name), "user text") << name;
  ::close(busy);

  // Listing the notes opens the folder: the one left by the writer that has gone now goes too.
  ok("list_memory_notes", {{"projectPath", project.string()}, {"query", ""}});
  EXPECT_TRUE(our_temporaries(memory).empty());
}

TEST_F(WholeFileWrites, WhatIsNotARegularFileIsNamedAndLeftAlone) {
  const fs::path missions = project / ".quillmoor" / "missions";
  fs::create_directories(missions);
  ASSERT_EQ(::mkfifo((missions / "App-review.md").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0644), 0);
  EXPECT_EQ(err("export_review_report", {{"projectPath", project.string()}, {"title", "App"}, {"content", "x"}}),
            "Refusing to write .quillmoor/missions/App-review.md: it is not a regular file");
  EXPECT_EQ(err("write_file", {{"path", (project / "pipe.txt").string()}, {"content", "x"}}),
            "Refusing to write " + (project / "pipe.txt").string() + ": it is not a regular file");
  struct stat st {};
  ASSERT_EQ(::lstat((missions / "App-review.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(our_temporaries(missions).empty());
}

struct stat stat_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}

// For its scope the folder is one of another user, which the test's user may write files in but
// not the folder itself. Root may write any folder, so as root the calls run as the user nobody
// (every thread of the process: the commands run on pool threads) and the folder stays root's
// 0755; any other user makes its own folder 0555.
class FolderOfAnotherUser {
 public:
  FolderOfAnotherUser(const fs::path& top, fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      ::chmod(folder_.c_str(), 0555);
      return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody");
    // nobody must reach the folder; the test's own folder is private.
    ::chmod(top.c_str(), 0755);
    ::chmod(folder_.c_str(), 0755);
    if (::setegid(nobody->pw_gid) != 0 || ::seteuid(nobody->pw_uid) != 0) throw std::runtime_error("seteuid failed");
    as_nobody_ = true;
  }
  ~FolderOfAnotherUser() {
    if (as_nobody_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
    ::chmod(folder_.c_str(), 0755);
  }
  FolderOfAnotherUser(const FolderOfAnotherUser&) = delete;
  FolderOfAnotherUser& operator=(const FolderOfAnotherUser&) = delete;

 private:
  fs::path folder_;
  bool as_nobody_ = false;
};

TEST_F(WholeFileWrites, AFileTheUserMayWriteInAFolderTheUserMayNotIsSavedInPlace) {
  for (const Save& save : saves()) {
    SCOPED_TRACE(save.what);
    ASSERT_TRUE(call(save.command, save.args("old text, longer than the new one")).ok);
    ::chmod(save.file.c_str(), 0666);
    const struct stat before = stat_of(save.file);
    qm::CommandResult saved, shorter, longer;
    {
      FolderOfAnotherUser shared(dir.path(), save.file.parent_path());
      saved = call(save.command, save.args("new"));
      longer = call(save.command, save.args(std::string(100000, 'L')));
      shorter = call(save.command, save.args("short"));
    }
    EXPECT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(longer.ok) << longer.error;
    ASSERT_TRUE(shorter.ok) << shorter.error;
    EXPECT_EQ(read_file(save.file), "short");
    const struct stat after = stat_of(save.file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(our_temporaries(save.file.parent_path()).empty());
  }
  // A file that is not there cannot be made in such a folder.
  const fs::path fresh = project / "fresh.txt";
  std::string refused;
  {
    FolderOfAnotherUser shared(dir.path(), project);
    refused = call("write_file", {{"path", fresh.string()}, {"content", "x"}}).error;
  }
  EXPECT_EQ(refused, fresh.string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(WholeFileWrites, AFileWithOtherHardLinksKeepsThemAndItsMode) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const Save& save : saves()) {
    SCOPED_TRACE(save.what);
    ASSERT_TRUE(call(save.command, save.args("old text of both names")).ok);
    ::chmod(save.file.c_str(), 0640);
    const fs::path other = elsewhere / save.file.filename();
    fs::create_hard_link(save.file, other);
    const struct stat before = stat_of(save.file);
    for (const std::string& text : {std::string(70000, 'n'), std::string("new")}) {
      ok(save.command, save.args(text));
      EXPECT_EQ(read_file(save.file), text);
      EXPECT_EQ(read_file(other), text);
    }
    const struct stat after = stat_of(save.file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(our_temporaries(save.file.parent_path()).empty());
  }
  // The refusals stand: a link at the name is refused, not written through.
  fs::create_symlink(elsewhere / "plain.txt", project / "link.txt");
  EXPECT_EQ(err("write_file", {{"path", (project / "link.txt").string()}, {"content", "x"}}),
            "Refusing to write " + (project / "link.txt").string() + ": it is a symbolic link");
  EXPECT_EQ(read_file(elsewhere / "plain.txt"), "new");
}

// ---- Saves of files that belong to someone else ---------------------------------------------

// Ids that no account here uses: the user who saves, a colleague, and the group they share.
constexpr uid_t kUser = 61001;
constexpr uid_t kColleague = 61002;
constexpr gid_t kShared = 61100;

// Files of other users can be made as root only; CI runs as root, so there a skip is a failure.
#define REQUIRE_ROOT_OR_SKIP(what)                                           \
  do {                                                                       \
    if (::geteuid() != 0) {                                                  \
      if (std::getenv("CI")) FAIL() << what << " needs root, which CI has"; \
      GTEST_SKIP() << what << " needs root";                                 \
    }                                                                        \
  } while (false)

// The headless driver run as kUser (member of kShared) with a home of its own: saves as the
// user makes them, with no privilege of the test's.
class SavesByAnotherUser : public ::testing::Test {
 protected:
  TempDir top{"qm-other-user"};
  fs::path home = top.path() / "home";
  std::unique_ptr<IpcChild> driver;
  int next_id = 1;

  void SetUp() override {
    REQUIRE_ROOT_OR_SKIP("saving as another user");
    std::signal(SIGPIPE, SIG_IGN);
    ::chmod(top.path().c_str(), 0755);
    for (const char* folder : {"", "data", "config", "cache", "state", "run"}) {
      fs::create_directories(home / folder);
      ASSERT_EQ(::chown((home / folder).c_str(), kUser, kUser), 0);
    }
    const auto id = [](const char* option, unsigned value) { return std::string(option) + std::to_string(value); };
    const auto in_home = [&](const char* name, const char* folder) { return std::string(name) + "=" + (home / folder).string(); };
    driver = std::make_unique<IpcChild>(
        std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"}, std::vector<std::pair<std::string, std::string>>{},
        std::vector<std::string>{"setpriv", id("--reuid=", kUser), id("--regid=", kUser), id("--groups=", kShared), "--",
                                 "env", in_home("HOME", ""), in_home("XDG_DATA_HOME", "data"),
                                 in_home("XDG_CONFIG_HOME", "config"), in_home("XDG_CACHE_HOME", "cache"),
                                 in_home("XDG_STATE_HOME", "state"), in_home("XDG_RUNTIME_DIR", "run"),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "run/no-bus").string()});
  }

  // A folder or file made with its owner, group and mode.
  static void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  // The driver's answer to a write_file: "ok" or the error.
  std::string save(const fs::path& file, const std::string& content) {
    const int id = next_id++;
    if (!driver->send(json{{"id", id}, {"cmd", "write_file"}, {"args", {{"path", file.string()}, {"content", content}}}}
                          .dump())) {
      return "the driver is gone";
    }
    while (auto line = driver->next_line(std::chrono::seconds(60))) {
      if (!line->contains("id") || line->at("id") != id) continue;
      return line->contains("ok") ? "ok" : line->value("err", line->dump());
    }
    return "no answer";
  }
};

// A colleague's group-writable file in a shared group folder, and another user's 0666 file in a
// sticky world-writable folder: the user may write both, so a save succeeds, and each stays its
// owner's, with its group and mode. The user's own file there is still replaced through a new
// file (a crash leaves one whole text).
TEST_F(SavesByAnotherUser, AFileKeepsItsOwnerAndIsSavedWhereverAPlainWriteWorks) {
  const fs::path group = top.path() / "group";
  const fs::path sticky = top.path() / "sticky";
  fs::create_directories(group);
  fs::create_directories(sticky);
  own(group, kColleague, kShared, 02775);
  own(sticky, 0, 0, 01777);
  struct Case {
    const char* what;
    fs::path file;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool replaced;  // a new file under the name, not the old one written over
  };
  const Case cases[] = {
      {"a colleague's file in a group folder", group / "plan.txt", kColleague, kShared, 0664, false},
      {"another user's file in a sticky folder", sticky / "notes.txt", kColleague, kColleague, 0666, false},
      {"the user's own file in the group folder", group / "mine.txt", kUser, kShared, 0640, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.file, "the owner's text, longer than the next one");
    own(c.file, c.uid, c.gid, c.mode);
    for (const std::string& text : {std::string("saved"), std::string(100000, 'L'), std::string("saved again")}) {
      // Compared save by save: a file freed by one replacement may lend its inode to the next.
      const struct stat before = stat_of(c.file);
      ASSERT_EQ(save(c.file, text), "ok");
      EXPECT_EQ(read_file(c.file), text);
      EXPECT_EQ(stat_of(c.file).st_ino != before.st_ino, c.replaced);
    }
    const struct stat after = stat_of(c.file);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_TRUE(our_temporaries(c.file.parent_path()).empty());
  }
  // What a plain write may not do, a save may not either.
  write_file(sticky / "private.txt", "private");
  own(sticky / "private.txt", kColleague, kColleague, 0644);
  EXPECT_EQ(save(sticky / "private.txt", "x"), (sticky / "private.txt").string() + ": Permission denied");
  EXPECT_EQ(read_file(sticky / "private.txt"), "private");
}

// A file that is a mount point (a bind-mounted file, as containers get theirs) cannot be
// renamed over, but a plain write goes into it: so does a save.
TEST_F(WholeFileWrites, AFileWhoseRenameIsRefusedIsSavedInPlace) {
  REQUIRE_ROOT_OR_SKIP("a bind-mounted file");
  const fs::path source = dir.path() / "source.txt";
  const fs::path file = project / "mounted.txt";
  write_file(source, "the old text");
  write_file(file, "");
  ASSERT_EQ(::mount(source.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const qm::CommandResult saved = call("write_file", {{"path", file.string()}, {"content", "saved"}});
  ::umount2(file.c_str(), MNT_DETACH);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(read_file(source), "saved");
  EXPECT_TRUE(our_temporaries(project).empty());
}

// A small file system of its own, mounted over the project (mounting needs root): tmpfs, which
// reserves space, and ext2 on a loop-mounted image, which does not. Once it is full, a save over
// an older text fails with the file's name and leaves the older text whole.
enum class SmallFileSystem { Tmpfs, Ext2 };

class FullDisk : public WholeFileWrites, public ::testing::WithParamInterface<SmallFileSystem> {
 protected:
  void SetUp() override {
    REQUIRE_ROOT_OR_SKIP("a small file system");
    fs::create_directories(project);
    if (GetParam() == SmallFileSystem::Tmpfs) {
      if (::mount("tmpfs", project.c_str(), "tmpfs", 0, "size=256k") != 0) {
        FAIL() << "cannot mount a small file system here: " << std::strerror(errno);
      }
    } else {
      const fs::path image = dir.path() / "small.ext2";
      run_or_fail("/usr/sbin/mkfs.ext2", {"-q", "-F", "-m", "0", "-b", "1024", image.string(), "1024"});
      // The loop device goes with the unmount.
      run_or_fail("/usr/bin/mount", {"-o", "loop", "-t", "ext2", image.string(), project.string()});
    }
    mounted_ = true;
    fs::create_directories(project / ".quillmoor" / "memory");
    fs::create_directories(project / ".quillmoor" / "missions");
  }
  void TearDown() override {
    if (mounted_) ::umount2(project.c_str(), MNT_DETACH);
  }

  static void run_or_fail(const std::string& program, const std::vector<std::string>& args) {
    const auto run = qm::platform::run_captured(program, args, "/");
    ASSERT_EQ(run.exit_code, 0) << program << ": " << run.err;
  }

  // Fills what is left with one file; the next block written fails.
  void fill() {
    const int fd = ::open((project / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte = "f";
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
  }

 private:
  bool mounted_ = false;
};

TEST_P(FullDisk, SavesKeepTheOlderTextWholeAndNameTheFile) {
  const auto all = saves();
  for (const Save& save : all) {
    const std::string older(40000, 'o');
    ASSERT_TRUE(call(save.command, save.args(older)).ok) << save.what;
  }
  fill();
  for (const Save& save : all) {
    SCOPED_TRACE(save.what);
    const qm::CommandResult r = call(save.command, save.args(std::string(70000, 'n')));
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(save.file.filename().string()), std::string::npos) << r.error;
    EXPECT_EQ(read_file(save.file), std::string(40000, 'o'));
    EXPECT_TRUE(our_temporaries(save.file.parent_path()).empty());
  }
}

TEST_P(FullDisk, AFileWrittenInPlaceKeepsItsOlderTextWhole) {
  const fs::path file = project / "linked.txt";
  const std::string older(40000, 'o');
  ok("write_file", {{"path", file.string()}, {"content", older}});
  fs::create_hard_link(file, project / "other-name.txt");
  fill();
  // The space is taken before a byte of the older text is written over.
  const qm::CommandResult r = call("write_file", {{"path", file.string()}, {"content", std::string(70000, 'n')}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, file.string() + ": No space left on device");
  EXPECT_EQ(read_file(file), older);
  EXPECT_EQ(read_file(project / "other-name.txt"), older);
}

// A plain write of a shorter text needs no new room, so neither does a save: with no room for
// a second copy, the file is written in place.
TEST_P(FullDisk, AShorterTextIsSavedWhereNoSecondCopyFits) {
  const auto all = saves();
  for (const Save& save : all) ASSERT_TRUE(call(save.command, save.args(std::string(40000, 'o'))).ok) << save.what;
  fill();
  for (const Save& save : all) {
    SCOPED_TRACE(save.what);
    const std::string shorter(30000, 's');
    const qm::CommandResult r = call(save.command, save.args(shorter));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(save.file), shorter);
    EXPECT_TRUE(our_temporaries(save.file.parent_path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(SmallFileSystems, FullDisk,
                         ::testing::Values(SmallFileSystem::Tmpfs, SmallFileSystem::Ext2),
                         [](const auto& info) { return info.param == SmallFileSystem::Tmpfs ? "tmpfs" : "ext2"; });

// ---- Killed in the middle of writes --------------------------------------------------------

// A numbered text of 4 MB whose every byte depends on its number, so that a cut or a mix of two
// shows.
std::string numbered_text(int number) {
  const std::string head = "text " + std::to_string(number) + "\n";
  return head + std::string((4u << 20) - head.size(), static_cast<char>('a' + number % 26));
}

// The number of a whole numbered text, or -1.
int number_of(const std::string& text) {
  if (!text.starts_with("text ")) return -1;
  const int number = std::atoi(text.c_str() + 5);
  return text == numbered_text(number) ? number : -1;
}

// What a kill can leave that the next save must clear: every temporary but an empty one made in
// the last seconds, which writers spare (it may be another writer's, made and not yet locked); a
// save killed between making its temporary and writing to it leaves one such. The writers spare it
// for less time than this; the margin keeps a check made a moment after theirs from counting one
// they rightly spared.
std::vector<std::string> stale_leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : our_temporaries(folder)) {
    struct stat st {};
    const bool fresh_and_empty = ::stat((folder / name).c_str(), &st) == 0 && st.st_size == 0 &&
                                 std::time(nullptr) - st.st_mtime < 10;
    if (!fresh_and_empty) names.push_back(name);
  }
  return names;
}

// Makes every temporary in `folder` a minute old, as if the next save came that much later.
void age_temporaries(const fs::path& folder) {
  const struct timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
  for (const std::string& name : our_temporaries(folder)) ::utimensat(AT_FDCWD, (folder / name).c_str(), old, 0);
}

// Saves of a note and of a file through the headless driver, killed with SIGKILL at a random
// moment of every round.
class KilledWrites : public ::testing::Test {
 protected:
  TempDir home{"qm-killed"};
  ScopedEnv data{"XDG_DATA_HOME", (home.path() / "data").string()};
  ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  fs::path project = home.path() / "project";
  int next_id = 1;
  int next_number = 0;
  struct Sent {
    bool note;
    int number;
  };
  std::map<int, Sent> sent;  // by request id

  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(project);
  }
  fs::path note() const { return fs::canonical(project) / ".quillmoor/memory/Numbered.md"; }
  fs::path plain() const { return project / "numbered.txt"; }

  std::string request(bool to_note) {
    const int id = next_id++;
    const int number = next_number++;
    sent[id] = {to_note, number};
    json line{{"id", id}};
    if (to_note) {
      line["cmd"] = "write_memory_note";
      line["args"] = {{"projectPath", project.string()}, {"title", "Numbered"}, {"content", numbered_text(number)}};
    } else {
      line["cmd"] = "write_file";
      line["args"] = {{"path", plain().string()}, {"content", numbered_text(number)}};
    }
    return line.dump();
  }
};

TEST_F(KilledWrites, EveryRoundLeavesAWholeTextAtLeastAsNewAsTheLastAcknowledged) {
  std::mt19937 random(std::random_device{}());
  int acked_note = -1, acked_plain = -1;
  const auto take_answer = [&](const json& line) {
    if (!line.contains("id") || !line.at("id").is_number()) return;
    const Sent what = sent.at(line.at("id").get<int>());
    ASSERT_TRUE(line.contains("ok")) << line.dump().substr(0, 300);
    int& acked = what.note ? acked_note : acked_plain;
    EXPECT_GT(what.number, acked) << "answered out of order";
    acked = std::max(acked, what.number);
  };
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IpcChild driver;
    // The first saves of a round, answered before anything else is sent: they also clear away
    // what the kill of the round before left.
    const int first_id = next_id;
    ASSERT_TRUE(driver.send(request(true)));
    ASSERT_TRUE(driver.send(request(false)));
    for (int answered = 0; answered < 2;) {
      auto line = driver.next_line(std::chrono::seconds(60));
      ASSERT_TRUE(line) << "no answer to the first saves";
      if (!line->contains("id")) continue;
      take_answer(*line);
      ++answered;
    }
    EXPECT_EQ(number_of(read_file(note())), sent.at(first_id).number);
    EXPECT_EQ(number_of(read_file(plain())), sent.at(first_id + 1).number);
    EXPECT_TRUE(stale_leftovers(note().parent_path()).empty());
    EXPECT_TRUE(stale_leftovers(project).empty());

    // A burst of saves, and the kill somewhere in it.
    std::vector<std::string> burst;
    for (int i = 0; i < 6; ++i) burst.push_back(request(i % 2 == 0));
    std::thread sender([&] {
      for (const auto& line : burst) {
        if (!driver.send(line)) return;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
    driver.kill_now();
    sender.join();
    while (auto line = driver.next_line(std::chrono::seconds(5))) take_answer(*line);

    const int in_note = number_of(read_file(note()));
    const int in_plain = number_of(read_file(plain()));
    EXPECT_GE(in_note, acked_note) << "the note lost an acknowledged save";
    EXPECT_GE(in_plain, acked_plain) << "the file lost an acknowledged save";
  }
  // What the last kill left goes with the next save, once it is no longer fresh.
  age_temporaries(note().parent_path());
  age_temporaries(project);
  IpcChild driver;
  ASSERT_TRUE(driver.send(request(true)));
  ASSERT_TRUE(driver.send(request(false)));
  for (int answered = 0; answered < 2;) {
    auto line = driver.next_line(std::chrono::seconds(60));
    ASSERT_TRUE(line);
    if (line->contains("id")) ++answered;
  }
  EXPECT_TRUE(our_temporaries(note().parent_path()).empty());
  EXPECT_TRUE(our_temporaries(project).empty());
}

}  // namespace
