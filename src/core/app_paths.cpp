#include <sys/stat.h>

#include <cerrno>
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

// Missing folders above a private folder are made 0700 as well (the base directory rule); existing
// ones stay as they are.
void make_missing_folders(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) make_missing_folders(parent);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // whatever the umask took, the folder below must be reachable
  } else if (errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), folder.string());
  }
}

}  // namespace

void make_private_folder(const fs::path& folder) {
  make_missing_folders(folder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), folder.string());
  if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), folder.string());
  // mkdir's mode passes through the umask, and an older start made the folder 0755.
  if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), folder.string());
}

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
