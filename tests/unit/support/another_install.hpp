#pragma once
// Another program installing the MCP server's packages, as an open of ours meets it.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/file_lock.hpp"

namespace qm_test {

// After a first install into the cache folder `installs`: its entry goes again, so the next open
// must install, and the lock of that install is held until the answer is dropped.
inline std::unique_ptr<qm::platform::FileLock> hold_another_install(const std::filesystem::path& installs) {
  std::filesystem::path lock;
  for (const auto& entry : std::filesystem::directory_iterator(installs)) {
    if (entry.path().extension() == ".lock") lock = entry.path();
  }
  if (lock.empty()) throw std::runtime_error("no install lock in " + installs.string());
  std::filesystem::remove_all(installs / lock.stem());
  return std::make_unique<qm::platform::FileLock>(qm::platform::FileLock::of_file(lock));
}

}  // namespace qm_test
