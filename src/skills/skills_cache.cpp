#include "skills/skills_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/folders.hpp"
#include "filesystem/project_root.hpp"
#include "platform/git.hpp"

#ifndef QM_ANTHROPIC_SKILLS_REPO
#define QM_ANTHROPIC_SKILLS_REPO "https://github.com/anthropics/skills.git"
#endif

namespace qm::skills {
namespace fs = std::filesystem;
using filesystem::system_error_text;

namespace {

constexpr std::chrono::seconds kGitTimeout{120};
constexpr std::size_t kGitOutputCap = 4u << 20;

bool has_skills_folder(const fs::path& copy) { return filesystem::is_folder(copy / "skills"); }

// Puts the complete clone `fresh` at `cache`; whatever stood at `cache` ends up at `fresh`
// (removed by the caller). Links are moved, never followed.
void swap_in(const fs::path& fresh, const fs::path& cache) {
  struct stat st {};
  if (::lstat(cache.c_str(), &st) != 0) {
    if (errno != ENOENT) throw CommandError(system_error_text(errno));
    if (::rename(fresh.c_str(), cache.c_str()) != 0) throw CommandError(system_error_text(errno));
    return;
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, cache.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw CommandError(system_error_text(errno));
  // A file system without the exchange: two renames, the old cache parked under a new name.
  const fs::path parked = fresh.string() + ".old";
  if (::rename(cache.c_str(), parked.c_str()) != 0) throw CommandError(system_error_text(errno));
  const filesystem::RemovedAtEnd old{parked};
  if (::rename(fresh.c_str(), cache.c_str()) != 0) {
    const int error = errno;
    ::rename(parked.c_str(), cache.c_str());
    throw CommandError(system_error_text(error));
  }
}

}  // namespace

std::string anthropic_skills_repository() {
  if (const char* given = std::getenv("QM_ANTHROPIC_SKILLS_REPO"); given && *given) return given;
  return QM_ANTHROPIC_SKILLS_REPO;
}

std::optional<fs::path> shipped_anthropic_skills_dir(const fs::path& resource_dir) {
  std::vector<fs::path> candidates;
  if (!resource_dir.empty()) candidates.push_back(resource_dir / "anthropic-skills");
  if (const fs::path source = source_resource_dir(); !source.empty()) candidates.push_back(source / "anthropic-skills");
  for (const fs::path& copy : candidates) {
    if (has_skills_folder(copy)) return copy;
  }
  return std::nullopt;
}

fs::path anthropic_skills_cache_dir(const fs::path& root) { return root / ".codex" / ".cache" / "anthropic-skills"; }

fs::path installed_anthropic_skills_dir(const fs::path& root) { return root / ".codex" / "skills" / "anthropic"; }

void run_skills_git(const fs::path& cwd, const std::vector<std::string>& args) {
  platform::CapturedRun run;
  try {
    run = platform::run_git(cwd, args, kGitTimeout, kGitOutputCap);
  } catch (const std::system_error& e) {
    throw CommandError("Could not run git: " + system_error_text(e.code().value()));
  }
  if (run.end == platform::RunEnd::TimedOut) throw CommandError("git did not finish within 120 s");
  if (run.end == platform::RunEnd::OutputTooLarge) throw CommandError("git wrote more than 4 MiB of output");
  if (run.exit_code == 0) return;
  const std::string err = lossy_utf8(run.err);
  const std::string out = lossy_utf8(run.out);
  const std::string_view message = trim_unicode_whitespace(err);
  throw CommandError(std::string(message.empty() ? trim_unicode_whitespace(out) : message));
}

fs::path ensure_anthropic_skills_cache(const fs::path& resource_dir, const fs::path& root) {
  if (auto shipped = shipped_anthropic_skills_dir(resource_dir)) return *shipped;

  const fs::path parent = filesystem::ensure_real_folder(root, ".codex/.cache");
  const fs::path cache = anthropic_skills_cache_dir(root);
  std::string pattern = (parent / ".anthropic-skills-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw CommandError(system_error_text(errno));
  const filesystem::RemovedAtEnd fresh{pattern};

  // The clone starts from "/", where no project's configuration is read; git gets the path's
  // own bytes. Quiet: a failure's text is then git's error alone, without a progress line naming
  // the temporary folder, which is gone by the time the text is shown.
  run_skills_git("/", {"clone", "--quiet", "--depth", "1", "--filter=blob:none", "--sparse", anthropic_skills_repository(),
                       fresh.path.string()});
  run_skills_git(fresh.path, {"sparse-checkout", "set", "skills"});
  swap_in(fresh.path, cache);
  return cache;
}

}  // namespace qm::skills
