/*
 * Saves a review as a Markdown file in the project, settling the root and folder before writing.
 */
#include "agents/review_report.hpp"

#include "agents/project_files.hpp"
#include "core/slug.hpp"
#include "core/utf8.hpp"
#include "filesystem/project_root.hpp"

namespace qm::agents {

std::string export_review_report(const std::string& project_path, const std::string& title, const std::string& content) {
  const auto root = filesystem::project_root(project_path);
  const auto folder = filesystem::ensure_real_folder(root, ".quillmoor/missions");
  // A slug of "fix-login" gives "fix-login-review.md"; titles with equal slugs share one file.
  const std::string name = slugify_title(title) + "-review.md";
  write_project_file(folder / name, content, ".quillmoor/missions/" + name);
  return lossy_utf8((folder / name).string());
}

}  // namespace qm::agents
