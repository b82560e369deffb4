#pragma once
#include <filesystem>
#include <utility>

#include "platform/fd.hpp"

namespace qm::filesystem {

// Whether `path` names a folder, links followed.
bool is_folder(const std::filesystem::path& path);

// Opens the folder `name` (relative to the open folder `at`, or AT_FDCWD) with `flags` added
// (O_NOFOLLOW): for reading where allowed, else only for searching (then it cannot be listed or
// synced). On failure the answer holds -1 and errno is set: ELOOP for a link that was not
// followed, ENOTDIR for anything else that is not a folder.
platform::Fd open_folder(int at, const char* name, int flags = 0);

// A temporary folder of ours, removed with everything in it when the scope ends, whatever
// happened in it.
struct RemovedAtEnd {
  explicit RemovedAtEnd(std::filesystem::path folder) : path(std::move(folder)) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd();

  std::filesystem::path path;
};

}  // namespace qm::filesystem
