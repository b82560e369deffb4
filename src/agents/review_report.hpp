#pragma once
#include <string>

namespace qm::agents {

// Writes `content` as .quillmoor/missions/<title slug>-review.md of the project (replacing an
// earlier report of the same title) and answers the file's path. Throws CommandError: "Project
// path is not a directory", a refusal of a symbolic link on the way, or the system's text.
std::string export_review_report(const std::string& project_path, const std::string& title, const std::string& content);

}  // namespace qm::agents
