/*
 * Decides whether this process may use the data folder, by trying a file lock inside it, and lets
 * a start that lost the lock ask the holder to answer instead. The hand-over alternates between
 * asking over the socket and claiming again until one succeeds or the time runs out.
 */
#include "app/data_folder_claim.hpp"

#include <system_error>
#include <thread>

#include "platform/hand_over_socket.hpp"

namespace qm {

DataFolderClaim claim_data_folder(const AppPaths& paths) {
  DataFolderClaim claim;
  if (paths.local_data_dir.empty()) return claim;
  try {
    make_private_folder(paths.local_data_dir);
    claim.lock = platform::FileLock::try_of_file(paths.local_data_dir / kInstanceLockFile);
  } catch (const std::system_error&) {
    return claim;
  }
  // Reached only when the lock attempt did not throw, so an empty lock here means another holder
  // and not a file error.
  claim.held_elsewhere = !claim.lock;
  return claim;
}

SecondStart hand_over_to_holder(const AppPaths& paths, DataFolderClaim& claim, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const auto socket_file = paths.local_data_dir / kHandOverSocketFile;
  for (;;) {
    // The cast drops fractions: with 0.9 ms left this is 0 and the loop gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return SecondStart::NoAnswer;
    if (platform::ask_listener(socket_file, left) == kWindowShown) return SecondStart::HandedOver;
    // The holder is still starting, or ending: its lock goes with its process.
    claim = claim_data_folder(paths);
    if (!claim.held_elsewhere) return SecondStart::Claimed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string data_folder_held_text(const AppPaths& paths) {
  return "Another Quillmoor program is running on the data folder " + paths.local_data_dir.string() +
         "; one program at a time can use it";
}

}  // namespace qm
