// The public skills list and install against a local bare repository (a file:// address, so
// the clone is shallow and blob-less as it would be over the network), and a shipped copy.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <map>

#include "core/utf8.hpp"
#include "platform/run_captured.hpp"
#include "skills/anthropic_skills.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;

// Runs git for the fixture (not through the program's runner: the fixture is ours).
void git(const fs::path& cwd, std::vector<std::string> args) {
  // The identity and the branch name are given on the command line so that commits work without
  // any git configuration on the machine. The fixed initial branch also makes the bare
  // repository's HEAD name main, the branch that commit_and_push fills. These options must stand
  // before the subcommand, so `args` is appended after them.
  std::vector<std::string> full = {"-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
  full.insert(full.end(), args.begin(), args.end());
  const auto run = qm::platform::run_captured("git", full, cwd);
  // A failed ASSERT returns from this helper only, so the calling test goes on. `args` must not be
  // empty, as its first entry names the failing command.
  ASSERT_EQ(run.exit_code, 0) << args.front() << ": " << run.err;
}

// Every regular file below `root` (relative name to content and whether it is executable).
std::map<std::string, std::pair<std::string, bool>> files_below(const fs::path& root) {
  std::map<std::string, std::pair<std::string, bool>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would be counted as a file without the
    // second test.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const bool exec = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    // Keys are relative to `root`, so the maps of two trees in different places compare equal when
    // names, contents and executable bits agree.
    files[fs::relative(e.path(), root).string()] = {read_file(e.path()), exec};
  }
  return files;
}

// Sorted because directory iteration has no fixed order. Hidden names and folders are included,
// which is how a forgotten temporary folder shows up; a missing `folder` throws.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a small skills repository for each test: `work` is the editable checkout, `origin` the
// bare repository it pushes to, and `project` the folder that the commands act on. `outside`
// stands for files that no command may touch. The expected cache and install folders are only
// named here, since the commands themselves have to create them.
class AnthropicSkills : public AppFixture {
 protected:
  fs::path origin = dir.path() / "origin.git";
  fs::path work = dir.path() / "work";
  fs::path project = dir.path() / "project";
  fs::path outside = dir.path() / "outside";
  fs::path cache = project / ".codex" / ".cache" / "anthropic-skills";
  fs::path installed = project / ".codex" / "skills" / "anthropic";
  ScopedEnv address{"QM_ANTHROPIC_SKILLS_REPO", "file://" + (dir.path() / "origin.git").string()};

  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "outside");
    write_file(work / "README.md", "# Skills\n");
    write_file(work / "skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Work with PDF files\n---\nBody\n");
    write_file(work / "skills/pdf/scripts/extract.sh", "#!/bin/sh\necho pdf\n");
    // Git records the executable bit, so it travels through commit and clone and the install can
    // be checked for keeping it.
    fs::permissions(work / "skills/pdf/scripts/extract.sh", fs::perms::owner_exec, fs::perm_options::add);
    write_file(work / "skills/pdf/reference/forms.md", "forms\n");
    // There is no front matter here: the listing is expected to take the name from the folder and
    // the description from the heading.
    write_file(work / "skills/Docx/SKILL.md", "# Word documents\n");
    // A well-formed skill file, but not below skills/, so it must not be listed.
    write_file(work / "other/SKILL.md", "---\nname: not a skill\n---\n");
    // A hostile entry: a link out of the repository.
    fs::create_directory_symlink(outside, work / "skills/escape");
    // With this file the link leads to a readable skill, so a refusal comes from the link and not
    // from a missing SKILL.md.
    write_file(outside / "SKILL.md", "---\nname: escape\n---\n");
    git(dir.path(), {"init", "-q", "--bare", origin.string()});
    // Git serves a filtered clone only from a repository that allows it; otherwise the filter is
    // ignored and all blobs are sent.
    git(origin, {"config", "uploadpack.allowFilter", "true"});
    git(work, {"init", "-q"});
    commit_and_push("first");
  }

  void commit_and_push(const std::string& message) {
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", message});
    // HEAD:main names the target branch outright, so the push does not depend on what the checkout
    // calls its own branch.
    git(work, {"push", "-q", origin.string(), "HEAD:main"});
  }

  json list() { return ok("list_anthropic_skills", {{"projectPath", project.string()}}); }
  qm::CommandResult install(const std::string& rel) {
    return call("install_anthropic_skill", {{"projectPath", project.string()}, {"sourceRelativePath", rel}});
  }
};

TEST_F(AnthropicSkills, FirstListClonesInstallCopiesAndTheNextListShowsItInstalled) {
  const json first = list();
  // Of the four candidates, pdf, Docx, escape and other, only the first two qualify. The check is
  // an ASSERT because the lines below index the array.
  ASSERT_EQ(first.size(), 2u) << first.dump();
  // Comparing the dumps makes the order of the members count, not just their values.
  EXPECT_EQ(first[0].dump(), json({{"name", "Docx"},
                                   {"description", "Word documents"},
                                   {"sourcePath", (cache / "skills/Docx/SKILL.md").string()},
                                   {"sourceRelativePath", "skills/Docx/SKILL.md"},
                                   {"installed", false}})
                                 .dump());
  EXPECT_EQ(first[1]["name"], "pdf");
  EXPECT_EQ(first[1]["installed"], false);
  // Shallow, sparse and nothing left beside the cache.
  EXPECT_TRUE(fs::is_directory(cache / ".git"));
  // The sparse checkout leaves out folders beside skills/, although other/ is part of the commit.
  EXPECT_FALSE(fs::exists(cache / "other"));
  EXPECT_EQ(names_in(cache.parent_path()), std::vector<std::string>{"anthropic-skills"});

  const auto answer = install("skills/pdf/SKILL.md");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.dump(), json({{"name", "pdf"},
                                       {"description", "Work with PDF files"},
                                       {"path", (installed / "pdf/SKILL.md").string()},
                                       {"relativePath", ".codex/skills/anthropic/pdf/SKILL.md"},
                                       {"scope", "workspace"}})
                                     .dump());
  // The map comparison covers names, contents and executable bits in one step. The next check is
  // still needed, as two trees that both lacked the bit would compare equal.
  EXPECT_EQ(files_below(installed / "pdf"), files_below(work / "skills/pdf"));
  EXPECT_TRUE(files_below(installed / "pdf").at("scripts/extract.sh").second);

  const json second = list();
  EXPECT_EQ(second[1]["name"], "pdf");
  EXPECT_EQ(second[1]["installed"], true);
  EXPECT_EQ(second[0]["installed"], false);
  // A count of one also shows that the copies of pdf and Docx in the cache are not taken for
  // skills of the workspace.
  const json workspace = ok("list_skills", {{"projectPath", project.string()}});
  ASSERT_EQ(workspace.size(), 1u);
  EXPECT_EQ(workspace[0]["relativePath"], ".codex/skills/anthropic/pdf/SKILL.md");
}

TEST_F(AnthropicSkills, EveryUseRefreshesTheCacheAndReplacesWhatStoodThere) {
  // What an interrupted clone leaves: a folder without .git.
  write_file(cache / "partial.txt", "half");
  list();
  EXPECT_FALSE(fs::exists(cache / "partial.txt"));

  // One skill is added and one removed, so the list tells a replaced cache from a merged one:
  // merging would leave Docx in place and give three entries.
  write_file(work / "skills/xlsx/SKILL.md", "---\nname: xlsx\n---\n");
  fs::remove_all(work / "skills/Docx");
  commit_and_push("second");
  const json names = list();
  ASSERT_EQ(names.size(), 2u) << names.dump();
  EXPECT_EQ(names[0]["name"], "pdf");
  EXPECT_EQ(names[1]["name"], "xlsx");

  // A second install replaces the first copy whole.
  ASSERT_TRUE(install("skills/pdf/SKILL.md").ok);
  // A file that the source does not have; copying over the old folder without removing it first
  // would leave it behind.
  write_file(installed / "pdf/stale.txt", "old");
  // The backslash spelling has to reach the same skill and the same target folder as the slash
  // spelling above.
  ASSERT_TRUE(install("skills\\pdf\\SKILL.md").ok);
  EXPECT_FALSE(fs::exists(installed / "pdf/stale.txt"));
  EXPECT_EQ(names_in(cache.parent_path()), std::vector<std::string>{"anthropic-skills"});
}

TEST_F(AnthropicSkills, RefusedInstallsAnswerTheirTexts) {
  fs::create_directories(dir.path() / "file-parent");
  write_file(dir.path() / "a-file", "x");
  // The first four paths are refused for their shape alone. The next four are relative but do not
  // lead to a SKILL.md inside a skill folder of the repository, the last of them because its
  // folder is a link. The final path has the right shape, so it gets as far as the file system and
  // answers with the system's text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../other/SKILL.md", qm::skills::kSkillPathMustBeRelative},
      {"skills/../../x/SKILL.md", qm::skills::kSkillPathMustBeRelative},
      {"..\\x\\SKILL.md", qm::skills::kSkillPathMustBeRelative},
      {"/etc/SKILL.md", qm::skills::kSkillPathMustBeRelative},
      {"skills/pdf", qm::skills::kOutsideSkillsRepository},
      {"README.md", qm::skills::kOutsideSkillsRepository},
      {"skills/pdf/scripts/extract.sh", qm::skills::kOutsideSkillsRepository},
      {"skills/escape/SKILL.md", qm::skills::kOutsideSkillsRepository},
      {"skills/none/SKILL.md", "No such file or directory"},
  };
  for (const auto& [rel, text] : cases) {
    SCOPED_TRACE(rel);
    const auto answer = install(rel);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, text);
  }
  EXPECT_FALSE(fs::exists(installed / "escape"));
  // The link out of the repository is not listed either.
  for (const json& entry : list()) EXPECT_NE(entry["name"], "escape");

  // A plain file, a missing path and an empty one get the same answer from both commands, before
  // any skill path matters.
  for (const std::string& path : {(dir.path() / "a-file").string(), (dir.path() / "missing").string(), std::string()}) {
    EXPECT_EQ(err("list_anthropic_skills", {{"projectPath", path}}), "Project path is not a directory");
    EXPECT_EQ(err("install_anthropic_skill", {{"projectPath", path}, {"sourceRelativePath", "skills/pdf/SKILL.md"}}),
              "Project path is not a directory");
  }
}

// Each link is removed before the next one is made, so every refusal can be traced to a single
// link. The steps move inward: the .codex folder, the install folder, the skill's own target, and
// last a link inside an earlier copy.
TEST_F(AnthropicSkills, LinksOnTheWayAreRefusedAndNothingOutsideChanges) {
  // .codex itself a link: nothing is cloned through it.
  fs::create_directory_symlink(outside, project / ".codex");
  EXPECT_EQ(err("list_anthropic_skills", {{"projectPath", project.string()}}),
            "Refusing to use .codex/.cache: .codex is a symbolic link");
  EXPECT_EQ(install("skills/pdf/SKILL.md").error, "Refusing to use .codex/.cache: .codex is a symbolic link");
  // Exactly the two files from SetUp: neither a cache nor an installed skill was written through
  // the link.
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"SKILL.md", "keep.txt"}));
  fs::remove(project / ".codex");

  // The install folder a link.
  fs::create_directories(project / ".codex/skills");
  fs::create_directory_symlink(outside, installed);
  // The message names the component that is the link, here the install folder, as .codex and
  // .codex/skills are real folders by now.
  EXPECT_EQ(install("skills/pdf/SKILL.md").error,
            "Refusing to use .codex/skills/anthropic: .codex/skills/anthropic is a symbolic link");
  fs::remove(installed);

  // A link at the install target: refused, the link and what it names stay.
  fs::create_directories(installed);
  fs::create_directory_symlink(outside, installed / "pdf");
  EXPECT_EQ(install("skills/pdf/SKILL.md").error, qm::skills::kOutsideInstallFolder);
  EXPECT_TRUE(fs::is_symlink(installed / "pdf"));
  fs::remove(installed / "pdf");

  // A real earlier copy holding a link: the copy goes, the link's target stays.
  fs::create_directories(installed / "pdf");
  fs::create_directory_symlink(outside, installed / "pdf/linked");
  ASSERT_TRUE(install("skills/pdf/SKILL.md").ok);
  EXPECT_FALSE(fs::exists(installed / "pdf/linked"));
  // Removing the old copy has to unlink the entry rather than descend into it, or the files in
  // `outside` would be gone.
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"SKILL.md", "keep.txt"}));
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
}

TEST_F(AnthropicSkills, NoProgramThatARepositoryNamesRuns) {
  // The first listing creates the cache, whose .git folder the loop below needs for its settings
  // and hooks.
  list();
  const fs::path marker = dir.path() / "ran";
  const fs::path tool = dir.path() / "tool.sh";
  // The script appends its own path and arguments to the marker, so the marker's existence proves
  // a run and its text says which program it was.
  write_file(tool, "#!/bin/sh\necho \"$0 $*\" >> " + marker.string() + "\n");
  fs::permissions(tool, fs::perms::owner_all);
  // The cache and the project are both repositories that name programs for git to run.
  git(project, {"init", "-q"});
  for (const fs::path& repo : {cache, project}) {
    for (const char* key : {"core.fsmonitor", "core.sshCommand", "core.pager", "filter.evil.smudge",
                            "filter.evil.process", "diff.external"}) {
      git(repo, {"config", key, tool.string()});
    }
    for (const char* hook : {"post-checkout", "post-merge", "reference-transaction", "pre-auto-gc"}) {
      // The tool was made executable before it is copied, since git passes over a hook that is
      // not.
      fs::copy_file(tool, repo / ".git/hooks" / hook, fs::copy_options::overwrite_existing);
    }
    // A filter setting has no effect until an attribute assigns the filter to files; this line
    // assigns it to all of them.
    write_file(repo / ".gitattributes", "* filter=evil\n");
  }

  EXPECT_EQ(list().size(), 2u);
  ASSERT_TRUE(install("skills/pdf/SKILL.md").ok);
  // The streamed read is evaluated only when the check fails, which is when the marker exists.
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// All six calls are sent before the first answer is awaited, so they compete for one cache folder.
// Each must still see both skills, and no temporary folder may remain.
TEST_F(AnthropicSkills, SixListingsAtOnceAllSucceed) {
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(send(app, "list_anthropic_skills", {{"projectPath", project.string()}}));
  for (auto& answer : answers) {
    // The bounded wait turns a deadlock between the listings into a failed test instead of a hang.
    ASSERT_EQ(answer.wait_for(kAnswerWait), std::future_status::ready);
    const auto r = answer.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.size(), 2u);
  }
  EXPECT_EQ(names_in(cache.parent_path()), std::vector<std::string>{"anthropic-skills"});
}

TEST_F(AnthropicSkills, AFailedRefreshKeepsTheOldCacheAndAnswersTheFailure) {
  list();
  // A successful refresh would drop this file, as it did partial.txt in the test above, so finding
  // it at the end shows that the old cache was left alone.
  write_file(cache / "skills/pdf/mine.txt", "kept");
  {
    ScopedEnv unreachable("QM_ANTHROPIC_SKILLS_REPO", "file://" + (dir.path() / "gone.git").string());
    const std::string error = err("list_anthropic_skills", {{"projectPath", project.string()}});
    EXPECT_NE(error.find("does not appear to be a git repository"), std::string::npos) << error;
    EXPECT_EQ(error.find(".anthropic-skills-"), std::string::npos) << error;  // a folder that is gone
    // The text equals its trimmed form, so git's trailing newline has been taken off.
    EXPECT_EQ(error, std::string(qm::trim_unicode_whitespace(error)));
  }
  {
    // With PATH naming only an empty folder, git cannot be started at all, a different failure
    // from a clone that runs and fails.
    TempDir empty_bin;
    ScopedEnv no_git("PATH", empty_bin.str());
    EXPECT_EQ(err("list_anthropic_skills", {{"projectPath", project.string()}}),
              "Could not run git: No such file or directory");
    // Install refreshes the cache first too, and it reports the failure rather than falling back
    // on the pdf skill still in the old cache.
    EXPECT_EQ(install("skills/pdf/SKILL.md").error, "Could not run git: No such file or directory");
  }
  EXPECT_EQ(read_file(cache / "skills/pdf/mine.txt"), "kept");
  EXPECT_FALSE(fs::exists(installed / "pdf"));
  EXPECT_EQ(names_in(cache.parent_path()), std::vector<std::string>{"anthropic-skills"});
}

TEST_F(AnthropicSkills, ClonesThatHangHoldNoTaskWorkerAndLeaveNoTemporaryFolder) {
  // A git whose clones wait until the gate file exists, then fail; everything else is the real git.
  const fs::path bin = dir.path() / "bin";
  const fs::path started = dir.path() / "started";
  const fs::path gate = dir.path() / "gate";
  fs::create_directories(started);
  // The real git is looked up before PATH changes; afterwards the name would lead to the wrapper,
  // which would then run itself without end.
  const auto real_git = qm::platform::run_captured("sh", {"-c", "command -v git"}, dir.path());
  // The wrapper looks for the word clone among all its arguments, since options may stand before
  // it. Each held clone leaves a file named after its shell's process id, so the number of files
  // in `started` is the number of clones now waiting.
  write_file(bin / "git", "#!/bin/sh\n"
                          "for a; do if [ \"$a\" = clone ]; then\n"
                          "  : > \"" + started.string() + "/$$\"\n"
                          "  while [ ! -e \"" + gate.string() + "\" ]; do sleep 0.05; done\n"
                          "  echo 'fatal: the clone was let go' >&2; exit 128\n"
                          "fi; done\n"
                          "exec " + std::string(qm::trim_unicode_whitespace(real_git.out)) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ScopedEnv path{"PATH", bin.string() + ":" + env_text("PATH")};
  struct OpenedAtEnd {
    fs::path gate;
    ~OpenedAtEnd() { write_file(gate); }  // a failed check must not leave the clones waiting
  } opened{gate};

  // More held calls than the task pool has workers, each on a project of its own (no shared lock).
  const int many = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  std::vector<fs::path> projects;
  std::vector<std::future<qm::CommandResult>> held;
  for (int i = 0; i < many; ++i) {
    projects.push_back(dir.path() / ("held-" + std::to_string(i)));
    fs::create_directories(projects.back());
    json args{{"projectPath", projects.back().string()}};
    // Odd numbers install and even ones list, so both commands are shown to wait without holding a
    // worker.
    if (i % 2) args["sourceRelativePath"] = "skills/pdf/SKILL.md";
    held.push_back(send(app, i % 2 ? "install_anthropic_skill" : "list_anthropic_skills", args));
  }
  // Waits in steps of 10 ms, about 5 s in all, and stops early once every clone has begun.
  for (int i = 0; i < 500 && names_in(started).size() < static_cast<std::size_t>(many); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(names_in(started).size(), static_cast<std::size_t>(many));
  // list_skills runs as an ordinary task, so it can answer within its 5 s only if the held clones
  // leave a task worker free.
  EXPECT_TRUE(qm_test::call(app.dispatcher(), "list_skills", {{"projectPath", project.string()}}, std::chrono::seconds(5)).ok);

  write_file(gate);
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i].wait_for(kAnswerWait), std::future_status::ready);
    EXPECT_EQ(held[i].get().error, "fatal: the clone was let go");
    // names_in throws on a missing folder, so this also requires that .cache was made; only the
    // temporary clone inside it has to be gone.
    EXPECT_EQ(names_in(projects[i] / ".codex" / ".cache"), std::vector<std::string>{}) << projects[i];
  }
}

TEST_F(AnthropicSkills, AShippedCopyIsUsedWithoutGit) {
  TempDir resources;
  TempDir empty_bin;
  // With git out of reach, a correct answer can only have come from the shipped copy.
  ScopedEnv no_git("PATH", empty_bin.str());
  write_file(resources.path() / "anthropic-skills/skills/canvas/SKILL.md", "# Draw on a canvas\n");
  write_file(resources.path() / "anthropic-skills/skills/canvas/fonts/a.txt", "font");
  // Skill files that cannot be read are passed over; the others are listed.
  write_file(resources.path() / "anthropic-skills/skills/latin1/SKILL.md", "caf\xe9\n");
  // 4194305 bytes, one more than 4 MiB.
  write_file(resources.path() / "anthropic-skills/skills/huge/SKILL.md", std::string((4u << 20) + 1, 'x'));
  handle.set_resource_dir(resources.path());

  const json names = list();
  ASSERT_EQ(names.size(), 1u) << names.dump();
  EXPECT_EQ(names[0]["name"], "canvas");
  // The source path points into the resource folder, not into the project's cache as it does after
  // a clone.
  EXPECT_EQ(names[0]["sourcePath"], (resources.path() / "anthropic-skills/skills/canvas/SKILL.md").string());
  const auto answer = install("skills/canvas/SKILL.md");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(read_file(installed / "canvas/fonts/a.txt"), "font");
  EXPECT_EQ(list()[0]["installed"], true);
  EXPECT_FALSE(fs::exists(project / ".codex/.cache"));

  // A shipped copy without its skills folder is passed over, here for the cache (and git).
  TempDir bare_resources;
  fs::create_directories(bare_resources.path() / "anthropic-skills");
  handle.set_resource_dir(bare_resources.path());
  EXPECT_EQ(err("list_anthropic_skills", {{"projectPath", project.string()}}),
            "Could not run git: No such file or directory");
}

TEST(AppPaths, TheEnvironmentCanNameTheResourceFolder) {
  const fs::path usual = qm::resolve_app_paths().resource_dir;
  {
    ScopedEnv given("QM_RESOURCE_DIR", "/opt/quillmoor-resources");
    EXPECT_EQ(qm::resolve_app_paths().resource_dir, "/opt/quillmoor-resources");
  }
  // A relative value is ignored rather than resolved against the working directory, so the answer
  // is the usual folder.
  ScopedEnv relative("QM_RESOURCE_DIR", "relative/folder");
  EXPECT_EQ(qm::resolve_app_paths().resource_dir, usual);
}

TEST(SkillRelativePath, BackslashesBecomeSlashes) {
  EXPECT_EQ(qm::skills::check_skill_relative_path("skills\\pdf\\SKILL.md"), "skills/pdf/SKILL.md");
  // Only a component that is exactly two dots means the parent folder; a name that merely begins
  // with them is kept.
  EXPECT_EQ(qm::skills::check_skill_relative_path("skills/..pdf/SKILL.md"), "skills/..pdf/SKILL.md");
}

TEST(CopyDirRecursive, CopiesFoldersAndRegularFilesOnlyWithoutSetIdBits) {
  TempDir tmp;
  const fs::path source = tmp.path() / "source";
  write_file(source / "a.txt", "a");
  write_file(source / "deep/er/b.txt", "b");
  fs::create_directories(source / "empty");
  fs::create_symlink("/etc/passwd", source / "link");
  // Opening a pipe for reading blocks until someone writes to it, so a copy that did not check the
  // file type would hang here.
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((source / "a.txt").c_str(), 04755), 0);

  const fs::path target = tmp.path() / "target";
  qm::skills::copy_dir_recursive(source, target);
  // The link and the pipe are left out, while the folder without any files is still created.
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"a.txt", "deep", "empty"}));
  EXPECT_EQ(read_file(target / "deep/er/b.txt"), "b");
  struct stat st {};
  ASSERT_EQ(::stat((target / "a.txt").c_str(), &st), 0);
  // The mask covers the set-user-ID, set-group-ID and sticky bits. The source had mode 04755, so
  // the first was really there to be dropped, and the next check shows that the ordinary execute
  // bit stays.
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

}  // namespace
