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

// The folders named `context` under the data and cache folders. None without a data folder: then
// nothing of the pages is kept (rather than kept in a folder under the current one).
std::optional<WebsiteDataFolders> website_data_folders(const AppPaths& paths, const std::filesystem::path& cache_folder,
                                                       std::string_view context);

}  // namespace qm::shell
