#include "projects/project_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"

namespace qm::projects {
namespace fs = std::filesystem;

namespace {

bool has_kind(const fs::path& path, OwnedKind kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return kind == OwnedKind::File ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

// A link is removed itself, never followed.
void remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw CommandError("Cannot remove " + lossy_utf8(path.string()) + ": " + ec.message());
}

}  // namespace

bool name_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void write_project_file(const fs::path& file, std::string_view content, const std::string& shown) {
  // A file that is there keeps its mode; a link or a non-regular file at the name is refused,
  // and a hard link that a repository put there is split off, never written through.
  filesystem::replace_whole_file(file, content,
                                 filesystem::WholeWrite{.shown = file.string(),
                                                        .refuse = filesystem::refuse_writing(shown),
                                                        .mode = 0644,
                                                        .program_file = true});
}

void keep_only(const fs::path& folder, std::initializer_list<OwnedEntry> kept) {
  std::error_code ec;
  std::vector<fs::path> strangers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const bool ours = std::any_of(kept.begin(), kept.end(), [&](const OwnedEntry& own) {
      return entry == own.name && has_kind(it->path(), own.kind);
    });
    if (!ours) strangers.push_back(it->path());
  }
  if (ec) throw CommandError(ec.message());
  for (const fs::path& stranger : strangers) remove_entry(stranger);
}

void remove_unless_regular_file(const fs::path& path) {
  if (name_exists(path) && !has_kind(path, OwnedKind::File)) remove_entry(path);
}

}  // namespace qm::projects
