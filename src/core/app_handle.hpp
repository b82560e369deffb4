#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/event_sink.hpp"

namespace qm {

struct AppPaths {
  std::filesystem::path local_data_dir;  // $XDG_DATA_HOME/dev.quillmoor.app; empty when unknown
  std::filesystem::path resource_dir;    // share/quillmoor beside bin/, or the source tree's resources/
  std::filesystem::path cache_dir;       // $XDG_CACHE_HOME/dev.quillmoor.app; empty when unknown
  // Why local_data_dir is empty: the data must not land in a shared temporary folder instead.
  std::string local_data_error;
};

// The handle of the running application that commands and background activities keep:
// events to every window, the program's folders and its native dialogs.
class AppHandle : public EventSink {
 public:
  virtual const AppPaths& paths() const = 0;
  // Shows the native folder picker and waits for it; nullopt when the user cancels.
  // Throws CommandError where the program has no window to show it in.
  virtual std::optional<std::string> pick_directory() = 0;
};

inline constexpr const char* kAppIdentifier = "dev.quillmoor.app";

// The folders for this process, from the environment and the executable's place; the variable
// QM_RESOURCE_DIR (an absolute path) names the resource folder instead.
AppPaths resolve_app_paths();

// Makes the folder (and any missing one above it) and leaves it 0700 whatever the umask; an
// existing one is tightened. The data folder is made so: the store, the pane records and the web
// views' storage in it are the user's alone. Throws std::system_error.
void make_private_folder(const std::filesystem::path& folder);

// The source tree's resources/ folder, fixed when the program was built ("" when unknown).
std::filesystem::path source_resource_dir();

}  // namespace qm
