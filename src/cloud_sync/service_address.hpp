#pragma once
// Where pushes go: the base address of the service and the address of one project's sync.
#include <optional>
#include <string>
#include <string_view>

#include "cloud_sync/values.hpp"

namespace qm::cloud_sync {

inline constexpr const char* kApiBaseVariable = "BRACKENHOLT_API_BASE";

// The built-in service address; a build-time setting shared with the front-end.
std::string_view default_api_base();

// BRACKENHOLT_API_BASE, else settings.cloudSyncApiBase of the document, else the built-in
// address; each trimmed of white space and counting only when not empty.
std::string api_base_from(const std::optional<std::string>& environment, const Doc* workspace_state);
std::optional<std::string> environment_api_base();

// Every byte but A-Z a-z 0-9 "-" "_" "~" as %XX, so an id stays one path segment.
std::string escape_path_segment(std::string_view text);

// base (every trailing "/" removed) + "/v1/projects/" + escaped key + "/sync".
std::string project_sync_address(std::string_view base, std::string_view project_key);

}  // namespace qm::cloud_sync
