#pragma once
#include "core/dispatcher.hpp"
#include "review/git_queries.hpp"

namespace qm::review {

// The review view's commands: the git queries of a project (see register_git_commands) and
// export_review_report.
void register_review_commands(Dispatcher& dispatcher, GitLimits limits = {});

}  // namespace qm::review
