#pragma once
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qm::review {

// Writes `content` as .quillmoor/missions/<title slug>-review.md of the project (replacing an
// earlier report of the same title) and answers the file's path. Throws CommandError: "Project
// path is not a directory", a refusal of a symbolic link on the way, or the system's text.
std::string export_review_report(const std::string& project_path, const std::string& title, const std::string& content);

// The order key of the report a call writes: exports of one report land in the order sent.
std::optional<std::string> review_report_write_key(const json& args);

}  // namespace qm::review
