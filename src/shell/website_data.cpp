/*
 * Chooses where web data and cache live on disk, falling back to a new temporary folder when the
 * paths name no cache folder.
 */
#include "shell/website_data.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qm::shell {

ShellCacheFolder shell_cache_folder(const AppPaths& paths) {
  if (!paths.cache_dir.empty()) return {paths.cache_dir, false};
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // mkdtemp overwrites the six X's in this string, which then holds the real folder name returned
  // below.
  std::string pattern = (temp / (std::string(kAppIdentifier) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::system_category(), "Cannot make a private cache folder in " + temp.string());
  }
  return {pattern, true};
}

std::optional<WebsiteDataFolders> website_data_folders(const AppPaths& paths, const std::filesystem::path& cache_folder,
                                                       std::string_view context) {
  // Without a data folder there is no pair at all, even though a cache folder was given.
  if (paths.local_data_dir.empty()) return std::nullopt;
  return WebsiteDataFolders{paths.local_data_dir / context, cache_folder / context};
}

}  // namespace qm::shell
