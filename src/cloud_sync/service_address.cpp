/*
 * Builds the address a push is posted to: api_base_from picks a base, and project_sync_address
 * appends the project's path. A blank or badly encoded candidate drops out and the next takes its
 * place. The environment is read separately, so the choice depends only on its arguments and the
 * build setting.
 */
#include "cloud_sync/service_address.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

#ifndef QM_CLOUD_SYNC_API_BASE
#error "QM_CLOUD_SYNC_API_BASE comes from the build settings of quillmoor.conf.json"
#endif

namespace qm::cloud_sync {
namespace {

std::optional<std::string> non_blank(std::string_view text) {
  // Environment values can hold arbitrary bytes, so the encoding is checked before the text is
  // trimmed as Unicode.
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view default_api_base() { return QM_CLOUD_SYNC_API_BASE; }

std::optional<std::string> environment_api_base() {
  const char* value = std::getenv(kApiBaseVariable);
  if (!value) return std::nullopt;
  return non_blank(value);
}

std::string api_base_from(const std::optional<std::string>& environment, const Doc* workspace_state) {
  // Taken as it is, because environment_api_base has already trimmed it and dropped blanks.
  if (environment) return *environment;
  if (workspace_state) {
    const Doc* settings = member(*workspace_state, "settings");
    if (auto text = settings ? member_text(*settings, "cloudSyncApiBase") : std::nullopt) {
      if (auto base = non_blank(*text)) return *base;
    }
  }
  return std::string(default_api_base());
}

std::string escape_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The dot is escaped too, so an id of ".." becomes "%2E%2E" rather than a bare
    // parent-directory segment.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // High half first: "/" is 0x2F and gives "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string project_sync_address(std::string_view base, std::string_view project_key) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/v1/projects/" + escape_path_segment(project_key) + "/sync";
}

}  // namespace qm::cloud_sync
