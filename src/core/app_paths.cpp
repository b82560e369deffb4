#include <cstdlib>
#include <system_error>

#include "core/app_handle.hpp"

#ifndef QM_SOURCE_RESOURCES
#define QM_SOURCE_RESOURCES ""
#endif

namespace qm {
namespace fs = std::filesystem;

namespace {

fs::path data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
  return fs::temp_directory_path();
}

fs::path resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "quillmoor";
    if (exe.parent_path().filename() == "bin" && fs::is_directory(installed, ec)) return installed;
  }
  return QM_SOURCE_RESOURCES;
}

}  // namespace

AppPaths resolve_app_paths() { return {data_home() / kAppIdentifier, resource_dir()}; }

}  // namespace qm
