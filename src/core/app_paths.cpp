#include <cstdlib>
#include <system_error>

#include "core/app_handle.hpp"

#ifndef QM_SOURCE_RESOURCES
#define QM_SOURCE_RESOURCES ""
#endif

namespace qm {
namespace fs = std::filesystem;

namespace {

// $VARIABLE when it is an absolute path, else $HOME/below; empty when neither is set.
fs::path xdg_home(const char* variable, const fs::path& below) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) return fs::path(home) / below;
  return {};
}

fs::path resource_dir() {
  // Tests and unusual installs name the folder themselves.
  if (const char* given = std::getenv("QM_RESOURCE_DIR"); given && *given && fs::path(given).is_absolute()) return given;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "quillmoor";
    if (exe.parent_path().filename() == "bin" && fs::is_directory(installed, ec)) return installed;
  }
  return QM_SOURCE_RESOURCES;
}

}  // namespace

fs::path source_resource_dir() { return QM_SOURCE_RESOURCES; }

AppPaths resolve_app_paths() {
  AppPaths paths;
  if (const fs::path data = xdg_home("XDG_DATA_HOME", ".local/share"); !data.empty()) {
    paths.local_data_dir = data / kAppIdentifier;
  } else {
    paths.local_data_error = "Cannot find the local data folder: neither XDG_DATA_HOME nor HOME is set";
  }
  if (const fs::path cache = xdg_home("XDG_CACHE_HOME", ".cache"); !cache.empty()) paths.cache_dir = cache / kAppIdentifier;
  paths.resource_dir = resource_dir();
  return paths;
}

}  // namespace qm
