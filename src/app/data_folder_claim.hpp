#pragma once
// One program per data folder: the first start holds the folder's lock for its life; a second
// start of the windowed program hands over to it (its main window is shown), and the headless
// driver refuses a folder that a running program holds.
#include <chrono>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "platform/file_lock.hpp"

namespace qm {

inline constexpr const char* kInstanceLockFile = "instance.lock";
inline constexpr const char* kHandOverSocketFile = "instance.sock";

// The holder's answers to a second start.
inline constexpr char kWindowShown = 'y';
inline constexpr char kHolderEnding = 'n';

struct DataFolderClaim {
  std::optional<platform::FileLock> lock;  // held for the life of the process
  bool held_elsewhere = false;             // another running program holds the folder
};

// Makes the data folder private and takes its lock when no other program holds it. Without a
// data folder (or one that cannot be made) nothing is claimed and nothing is refused: the store's
// start says why it cannot open.
DataFolderClaim claim_data_folder(const AppPaths& paths);

enum class SecondStart { HandedOver, Claimed, NoAnswer };

// A windowed start that found the folder held: asks the holder to show its window; when the
// holder ends meanwhile, takes the lock itself (Claimed). NoAnswer after `limit` without either
// (a holder without windows, or one that hangs).
SecondStart hand_over_to_holder(const AppPaths& paths, DataFolderClaim& claim, std::chrono::milliseconds limit);

// What a start that cannot run on the held folder says.
std::string data_folder_held_text(const AppPaths& paths);

}  // namespace qm
