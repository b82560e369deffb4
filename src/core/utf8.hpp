#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// What starts at text[i]: a whole valid sequence of `length` bytes, or an invalid one whose
// maximal valid prefix is `length` bytes (at least 1; it becomes one U+FFFD). `cut` marks a
// prefix that runs into the end of the text, where later bytes could still complete it.
struct Utf8Unit {
  std::size_t length;
  bool valid;
  bool cut;
};

inline Utf8Unit utf8_unit_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {1, true, false};
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false, true};
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false, false};
  }
  return {length, true, false};
}

// Whether the eight bytes at p are all ASCII: the fast path over text that is mostly ASCII.
inline bool eight_ascii_bytes(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart). File names, tool output and page paths reach the page through this.
std::string lossy_utf8(std::string_view bytes);

// Code points of the text (an invalid sequence gives U+FFFD), and back.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(char32_t code_point, std::string& out);

// Trims Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace_end(std::string_view text);

// Text from outside quoted in a message: at most max_bytes of it, cut at a character boundary
// and marked with "…" when cut, so that a huge argument never makes a huge error text.
inline constexpr std::size_t kMessageQuoteBytes = 200;
std::string cut_for_message(std::string_view text, std::size_t max_bytes = kMessageQuoteBytes);

// Full Unicode lower-case mapping of valid UTF-8 text (the sort and filter key of listings).
std::string lower_case(const std::string& text);

}  // namespace qm
