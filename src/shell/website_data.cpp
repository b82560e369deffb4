#include "shell/website_data.hpp"

namespace qm::shell {

std::optional<WebsiteDataFolders> website_data_folders(const AppPaths& paths, const std::filesystem::path& cache_folder,
                                                       std::string_view context) {
  if (paths.local_data_dir.empty()) return std::nullopt;
  return WebsiteDataFolders{paths.local_data_dir / context, cache_folder / context};
}

}  // namespace qm::shell
