/*
 * Sorts an address into app page, web page or refused, and keeps a short list of allowed frame
 * navigations that later loads are matched against. The content rules are fixed text that never
 * calls the sorting code, so a change to one does not carry over to the other.
 */
#include "shell/navigation_rules.hpp"

#include <utility>

#include "app/permissions.hpp"

namespace qm::shell {
namespace {

// Only `s` is folded to lower case, so `prefix` must be given in lower case or it never matches.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "http://" or "https://" followed by a host (whatever comes before the first "/", "?" or "#").
bool is_web_address(std::string_view uri) {
  std::string_view rest;
  if (starts_with_nocase(uri, "http://")) {
    rest = uri.substr(7);
  } else if (starts_with_nocase(uri, "https://")) {
    rest = uri.substr(8);
  } else {
    return false;
  }
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace

void FrameNavigations::allowed(std::string uri) {
  if (recent_.size() == kKept) recent_.pop_front();
  recent_.push_back(std::move(uri));
}

bool FrameNavigations::take(std::string_view uri) {
  // Erases one entry per call, the oldest match: an address allowed twice can be taken twice.
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (*it == uri) {
      recent_.erase(it);
      return true;
    }
  }
  return false;
}

FrameTarget frame_target(std::string_view uri) {
  if (is_local_page(uri)) return FrameTarget::AppPage;
  if (is_web_address(uri)) return FrameTarget::Web;
  return FrameTarget::Refused;
}

std::string frame_filter_rules() {
  // Order matters: the second rule lifts the block of the first for the app's pages.
  return R"([
  {"trigger": {"url-filter": ".*", "resource-type": ["document"], "load-context": ["top-frame"]},
   "action": {"type": "block"}},
  {"trigger": {"url-filter": "^quillmoor://localhost/", "resource-type": ["document"], "load-context": ["top-frame"]},
   "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^quillmoor:", "resource-type": ["document"], "load-context": ["child-frame"]},
   "action": {"type": "block"}}
])";
}

}  // namespace qm::shell
