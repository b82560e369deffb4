#pragma once
#include <filesystem>
#include <optional>

#include "platform/fd.hpp"

namespace qm::platform {

// An exclusive flock(2), held until the object is destroyed. Each lock opens the file anew, so two
// threads of one process exclude each other just as two processes do; a process that dies lets
// go of its locks.
class FileLock {
 public:
  // Waits for the lock of `file`, made (0600) when missing; never through a symbolic link.
  static FileLock of_file(const std::filesystem::path& file);
  // The same without waiting: nothing while another holds it.
  static std::optional<FileLock> try_of_file(const std::filesystem::path& file);
  // Waits for the lock of the folder itself; `folder` must be a real folder, not a link.
  static FileLock of_folder(const std::filesystem::path& folder);

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace qm::platform
