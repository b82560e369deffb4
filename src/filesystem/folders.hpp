#pragma once
#include <filesystem>
#include <utility>

namespace qm::filesystem {

// Whether `path` names a folder, links followed.
bool is_folder(const std::filesystem::path& path);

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
