/*
 * Saves a review report in the project's missions folder and derives the key that orders such
 * writes. Both build the file name with report_name, so within one project titles with the same
 * slug share one file.
 */
#include "review/review_report.hpp"

#include "core/command_args.hpp"
#include "core/slug.hpp"
#include "core/utf8.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/project_root.hpp"

namespace qm::review {
namespace {

constexpr const char* kMissionsFolder = ".quillmoor/missions";

std::string report_name(const std::string& title) { return slugify_title(title) + "-review.md"; }

}  // namespace

std::string export_review_report(const std::string& project_path, const std::string& title, const std::string& content) {
  const auto root = filesystem::project_root(project_path);
  const auto folder = filesystem::ensure_real_folder(root, kMissionsFolder);
  const std::string name = report_name(title);
  const std::string shown = std::string(kMissionsFolder) + "/" + name;
  filesystem::replace_whole_file(folder / name, content, {shown, filesystem::refuse_writing(shown)});
  // Bytes that are not valid UTF-8 are replaced, so the answer can differ from the name on disk.
  return lossy_utf8((folder / name).string());
}

// Without a project path or a title no file can be named, so there is no key.
std::optional<std::string> review_report_write_key(const json& args) {
  const auto project = sent_text(args, "projectPath");
  const auto title = sent_text(args, "title");
  if (!project || !title) return std::nullopt;
  return filesystem::file_write_key(std::filesystem::path(*project) / kMissionsFolder / report_name(*title));
}

}  // namespace qm::review
