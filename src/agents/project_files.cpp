/*
 * Writes project files whole, in either of two modes, and tests whether a name is taken.
 */
#include "agents/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"

namespace qm::agents {

bool name_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void write_project_file(const std::filesystem::path& file, std::string_view content, const std::string& shown,
                        WriteMode mode) {
  // O_EXCL makes an existing name an error; O_TRUNC empties the old file first.
  platform::Fd fd = filesystem::open_regular_for_writing(
      file.string(), mode == WriteMode::CreateOnly ? O_EXCL : O_TRUNC, 0666, filesystem::refuse_writing(shown));
  filesystem::write_all(fd.get(), content);
  // Closed explicitly because a write error can surface only here.
  if (!fd.close()) filesystem::fail_errno(errno);
}

}  // namespace qm::agents
