#pragma once
// The answer of an accepted push.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_sync/values.hpp"

namespace qm::cloud_sync {

struct RemoteChange {
  std::string entity_type;
  std::string entity_id;
  std::string op;
  Doc payload;
};

struct SyncResponse {
  std::optional<std::string> project_id;
  std::optional<std::string> remote_id;
  std::optional<std::string> cursor;
  std::vector<RemoteChange> changes;
};

// An accepted push whose answer the program does not read: its entry's failure.
class AnswerRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body read as a SyncResponse; nullopt when it is empty or unreadable: not one JSON object,
// a member of the wrong kind, a member given twice in the answer or in one of its changes, or a
// change that lacks one of its four members.
// Throws AnswerRefused for a body nested deeper than the program reads, before it is copied.
std::optional<SyncResponse> read_sync_response(std::string_view body);

}  // namespace qm::cloud_sync
