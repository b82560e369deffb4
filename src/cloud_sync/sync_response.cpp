#include "cloud_sync/sync_response.hpp"

#include <set>

#include "core/json_limits.hpp"

namespace qm::cloud_sync {
namespace {

// Builds the value like the library's own reader, and refuses a member name given twice in the
// answer object or in an object of its `changes` array (the objects whose members decide what
// is applied).
class CheckedReader : public nlohmann::detail::json_sax_dom_parser<Doc> {
  using Base = nlohmann::detail::json_sax_dom_parser<Doc>;

 public:
  explicit CheckedReader(Doc& out) : Base(out, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) {
    if (too_deep()) return false;
    Frame frame{true, false, {}, {}};
    frame.checked = frames_.empty() || in_changes_array();
    frames_.push_back(std::move(frame));
    return Base::start_object(n);
  }
  bool end_object() {
    frames_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (too_deep()) return false;
    frames_.push_back(Frame{false, false, {}, current_key()});
    return Base::start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return Base::end_array();
  }
  // Refused before the value is built: copying it would recurse once per level.
  bool nested_too_deep() const { return nested_too_deep_; }

  bool key(std::string& name) {
    Frame& frame = frames_.back();
    frame.last_key = name;
    if (frame.checked && !frame.keys.insert(name).second) return false;
    return Base::key(name);
  }

 private:
  struct Frame {
    bool object;
    bool checked;
    std::set<std::string> keys;
    std::string last_key;  // an object's latest member name; for an array, its own member name
  };

  std::string current_key() const {
    return !frames_.empty() && frames_.back().object ? frames_.back().last_key : std::string();
  }
  // The array that is the answer's own `changes` member.
  bool in_changes_array() const {
    return frames_.size() == 2 && !frames_[1].object && frames_[1].last_key == "changes";
  }

  bool too_deep() {
    if (frames_.size() >= kMaxJsonDepth) nested_too_deep_ = true;
    return nested_too_deep_;
  }

  std::vector<Frame> frames_;
  bool nested_too_deep_ = false;
};

// Absent reads as null; anything but a string or null makes the answer unreadable.
bool optional_text(const Doc& object, const char* key, std::optional<std::string>& out) {
  const Doc* value = member(object, key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool required_text(const Doc& object, const char* key, std::string& out) {
  const Doc* value = member(object, key);
  if (!value || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

std::optional<SyncResponse> read_sync_response(std::string_view body) {
  Doc value;
  CheckedReader reader(value);
  if (!Doc::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, /*strict=*/true)) {
    if (reader.nested_too_deep()) throw AnswerRefused("Sync answer refused: " + too_deep_text());
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;

  SyncResponse response;
  if (!optional_text(value, "projectId", response.project_id) || !optional_text(value, "remoteId", response.remote_id) ||
      !optional_text(value, "cursor", response.cursor)) {
    return std::nullopt;
  }
  if (const Doc* changes = member(value, "changes")) {
    if (!changes->is_array()) return std::nullopt;
    for (const Doc& element : *changes) {
      RemoteChange change;
      if (!element.is_object() || !required_text(element, "entityType", change.entity_type) ||
          !required_text(element, "entityId", change.entity_id) || !required_text(element, "op", change.op) ||
          !element.contains("payload")) {
        return std::nullopt;
      }
      change.payload = element.at("payload");
      response.changes.push_back(std::move(change));
    }
  }
  return response;
}

}  // namespace qm::cloud_sync
