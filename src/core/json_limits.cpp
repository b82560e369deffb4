/*
 * Bounds how deep JSON from outside may nest and mends string escapes the parser would refuse. The
 * text scan counts brackets before a value is built, while the value walk measures one that
 * already exists, with its own stack in place of recursion. Request parsing mends the text first
 * but does not measure depth, so that check is a call of its own.
 */
#include "core/json_limits.hpp"

#include <utility>
#include <vector>

namespace qm {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // With limit 2, "[[[" answers at the third bracket and the rest goes unread.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closer at depth 0 is ignored; the unsigned count would otherwise wrap to a huge
        // number.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::size_t json_depth(const json& value, std::size_t limit) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  // Each entry carries its own depth: in [[1],{"a":[]}] the outer array is 1, its two members 2,
  // the innermost array 3.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    for (const auto& member : *node) {
      if (member.is_structured()) pending.emplace_back(&member, depth + 1);
    }
  }
  return deepest;
}

namespace {

// The UTF-16 unit of the four hex digits at text[at], or -1.
int utf16_unit_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A quote seen here is unescaped, since escapes are stepped over below.
    if (!in_string || c == '"') {
      if (c == '"') in_string = !in_string;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // the escaped character cannot end the string
      continue;
    }
    const int unit = utf16_unit_at(text, i + 2);
    std::size_t length = 6;
    bool lone = is_low_surrogate(unit);
    if (is_high_surrogate(unit)) {
      const bool escape_follows = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
      if (escape_follows && is_low_surrogate(utf16_unit_at(text, i + 8))) {
        length = 12;
      } else {
        lone = true;
      }
    }
    if (lone) {
      if (!mended) mended.emplace();
      mended->append(text.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    // A lone high surrogate skips only its own 6 characters, so an escape after it is judged by
    // itself; bad hex digits (-1) skip nothing and are left to the parser.
    if (unit >= 0) i += length - 1;
  }
  if (mended) mended->append(text.substr(copied));
  return mended;
}

json parse_request_json(std::string_view text) {
  const std::optional<std::string> mended = replace_lone_surrogates(text);
  return json::parse(mended ? std::string_view(*mended) : text, nullptr, /*allow_exceptions=*/false);
}

std::string too_deep_text() { return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

}  // namespace qm
