/*
 * Registers the git commands and the review report export on one dispatcher, handing add
 * review_report_write_key along with the export's handler.
 */
#include "review/commands.hpp"

#include "review/review_report.hpp"

namespace qm::review {

void register_review_commands(Dispatcher& dispatcher, GitLimits limits) {
  register_git_commands(dispatcher, limits);
  dispatcher.add(
      "export_review_report",
      [](const CommandArgs& args) -> json {
        return export_review_report(args.text("projectPath"), args.text("title"), args.text("content"));
      },
      review_report_write_key);
}

}  // namespace qm::review
