/*
 * Offers the skills of a cached skills repository and copies a chosen one into a project's
 * .codex/skills/anthropic folder. Both commands resolve the project root, take that root's lock
 * and then get the source folder from ensure_anthropic_skills_cache. Listing walks its "skills"
 * subfolder and reports paths relative to the source folder, the same folder to which installation
 * joins the path it is sent. Installation checks that path twice, as text and again once links are
 * resolved, before it removes an earlier copy and makes the new one.
 */
#include "skills/anthropic_skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "core/keyed_lock.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/folders.hpp"
#include "filesystem/project_root.hpp"
#include "filesystem/tree_walk.hpp"
#include "platform/fd.hpp"
#include "skills/skills.hpp"
#include "skills/skills_cache.hpp"

namespace qm::skills {
namespace fs = std::filesystem;
using filesystem::fail_errno;
using filesystem::system_error_text;

namespace {

// Both commands of one project take this lock: overlapping clones of one cache would meet on
// git's own lock files and on the swap.
KeyedLocks& project_skill_locks() {
  // The static makes both commands share one set of locks; a set made per call would exclude
  // nobody.
  static KeyedLocks locks;
  return locks;
}

// The type is tested on the open descriptor, not on the path, so the file that is checked is the
// one that is read.
void copy_regular_file(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer if
  // a FIFO has taken the file's place.
  platform::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) fail_errno(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return;  // replaced by something else since the walk saw it
  // O_EXCL fails with EEXIST rather than overwrite. The mask drops the set-id and sticky bits: a
  // source mode of 04755 asks for 0755, which the umask may narrow further.
  platform::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) fail_errno(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal came before any byte was read, so the read is simply repeated.
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    if (got == 0) break;
    filesystem::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  // Some file systems report a failed write only at close, so the result is checked here.
  if (!out.close()) fail_errno(errno);
}

// Follows links, so a link to a regular file counts; a failed stat counts as no file.
bool is_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The backslashes are turned first because a POSIX path takes "\" as an ordinary character:
// "a\..\b" would be a single component and pass the ".." test. Whole components are compared, so
// "a..b" is accepted.
std::string check_skill_relative_path(const std::string& text) {
  std::string converted = text;
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  const fs::path path(converted);
  if (path.is_absolute()) throw CommandError(kSkillPathMustBeRelative);
  for (const fs::path& part : path) {
    if (part == "..") throw CommandError(kSkillPathMustBeRelative);
  }
  return converted;
}

void copy_dir_recursive(const fs::path& source, const fs::path& target) {
  if (::mkdir(target.c_str(), 0755) != 0) fail_errno(errno);
  // The walk must report a folder before its contents, since copying a file does not make its
  // parent.
  filesystem::walk_tree(source.string(), {}, [&](const filesystem::WalkEntry& e) {
    const fs::path dest = target / std::string(e.relative);
    if (e.kind == filesystem::EntryKind::Folder) {
      if (::mkdir(dest.c_str(), 0755) != 0) fail_errno(errno);
    } else if (e.kind == filesystem::EntryKind::File) {
      copy_regular_file(std::string(e.path), dest);
    }
  });
}

std::vector<records::AnthropicSkill> list_anthropic_skills(const fs::path& resource_dir,
                                                           const std::string& project_path) {
  const fs::path root = filesystem::project_root(project_path);
  // Held until the return, so that the other command cannot renew the cache of this project during
  // the walk.
  const auto held = project_skill_locks().lock(root.string());
  const fs::path folder = ensure_anthropic_skills_cache(resource_dir, root);
  const fs::path skills_dir = folder / "skills";
  if (!filesystem::is_folder(skills_dir)) return {};
  const fs::path installed_dir = installed_anthropic_skills_dir(root);

  std::vector<records::AnthropicSkill> entries;
  filesystem::walk_tree(skills_dir.string(), {}, [&](const filesystem::WalkEntry& e) {
    if (e.kind != filesystem::EntryKind::File || e.name != "SKILL.md") return;
    const std::string path(e.path);
    const auto text = read_listed_skill_text(path);
    // A skill whose text cannot be read is left out, so one bad file does not fail the whole list.
    if (!text) return;
    const records::Skill skill = parse_skill_file(path, folder.string(), *text);
    const std::string parent_path = fs::path(path).parent_path().string();  // the name below points into it
    const auto parent = filesystem::last_path_name(parent_path);
    // Installation names the copy after the skill's folder, not after its front matter, so the
    // lookup does too: skills/pdf/SKILL.md named "PDF tools" is sought at pdf/SKILL.md in the
    // install folder.
    const std::string folder_name = parent && is_valid_utf8(*parent) ? std::string(*parent) : skill.name;
    entries.push_back({skill.name, skill.description, lossy_utf8(path), skill.relative_path,
                       is_file(installed_dir / folder_name / "SKILL.md")});
  });
  sort_by_lower_name(entries, [](const records::AnthropicSkill& s) -> const std::string& { return s.name; });
  return entries;
}

records::Skill install_anthropic_skill(const fs::path& resource_dir, const std::string& project_path,
                                       const std::string& source_relative_path) {
  const fs::path root = filesystem::project_root(project_path);
  const auto held = project_skill_locks().lock(root.string());
  const fs::path folder = filesystem::canonical_path(ensure_anthropic_skills_cache(resource_dir, root).string());
  const std::string rel = check_skill_relative_path(source_relative_path);
  // Resolving links on both sides lets lies_within compare real locations; the text check above
  // cannot see a link that leads out of the folder.
  const fs::path source = filesystem::canonical_path((folder / rel).string());
  if (!filesystem::lies_within(source, folder) || source.filename() != "SKILL.md") {
    throw CommandError(kOutsideSkillsRepository);
  }
  const fs::path skill_folder = source.parent_path();
  if (skill_folder.empty() || skill_folder == source) throw CommandError(kNoContainingFolder);
  const std::string name = skill_folder.filename().string();
  if (name.empty() || name == "/" || !is_valid_utf8(name)) throw CommandError(kInvalidFolderName);

  // A real folder inside the root, so its path is already canonical.
  const fs::path install_dir = filesystem::ensure_real_folder(root, ".codex/skills/anthropic");
  const fs::path target = install_dir / name;
  struct stat st {};
  // lstat looks at the entry itself, so a link in the target's place is refused instead of being
  // followed. ENOENT is the normal case of a first installation.
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw CommandError(kOutsideInstallFolder);
    std::error_code ec;
    // The earlier copy has to go first, because copy_dir_recursive fails on a target that exists.
    // This also keeps files dropped from the source from lingering.
    fs::remove_all(target, ec);
    if (ec) throw CommandError(system_error_text(ec.value()));
  } else if (errno != ENOENT) {
    fail_errno(errno);
  }

  copy_dir_recursive(skill_folder, target);
  const fs::path installed = target / "SKILL.md";
  // Parsed from the installed copy with the project root as base, so the relative path reads
  // .codex/skills/anthropic/pdf/SKILL.md for a folder named pdf.
  return parse_skill_file(installed.string(), root.string(), read_skill_text(installed.string()));
}

// The handlers hold `app` by reference, so it must outlive their use by the dispatcher.
void register_anthropic_skill_commands(Dispatcher& dispatcher, AppHandle& app) {
  dispatcher.add("list_anthropic_skills", [&app](const CommandArgs& args) {
    return json(list_anthropic_skills(app.paths().resource_dir, args.text("projectPath")));
  });
  dispatcher.add("install_anthropic_skill", [&app](const CommandArgs& args) {
    return json(install_anthropic_skill(app.paths().resource_dir, args.text("projectPath"),
                                        args.text("sourceRelativePath")));
  });
}

}  // namespace qm::skills
