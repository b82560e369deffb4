#pragma once
// Where a web context of the shell keeps its pages' data (storage, cookies) and its cache.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_handle.hpp"

namespace qm::shell {

struct WebsiteDataFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// Where the shell keeps its caches (the frame rules' store, the pages' caches).
struct ShellCacheFolder {
  std::filesystem::path path;
  bool made_for_this_run = false;  // a private folder of this run, to be removed at its end
};

// The app's cache folder when XDG_CACHE_HOME or HOME names one; else a private folder (mode 0700)
// made anew in the temporary folder, never a fixed name there, which another user could have made
// first. Throws std::system_error when that folder cannot be made.
ShellCacheFolder shell_cache_folder(const AppPaths& paths);

// The folders named `context` under the data and cache folders. None without a data folder: then
// nothing of the pages is kept (rather than kept in a folder under the current one).
std::optional<WebsiteDataFolders> website_data_folders(const AppPaths& paths, const std::filesystem::path& cache_folder,
                                                       std::string_view context);

}  // namespace qm::shell
