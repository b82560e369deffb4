/*
 * Checks, decodes, encodes, trims, lower-cases and shortens UTF-8 text. The forward walks over
 * bytes take each step from utf8_unit_at, whose length is at least 1, so they end on malformed
 * input too and agree on where a bad sequence stops. lower_case works on code points instead:
 * decode_utf8 first, then append_utf8 for what it maps. Nothing is kept between calls except the
 * locale that lower_case creates once.
 */
#include "core/utf8.hpp"

#include <clocale>
#include <cwctype>

namespace qm {
namespace {

// Decodes the valid sequence at text[i] (length n).
char32_t decode(std::string_view text, std::size_t i, std::size_t n) {
  // The cast to an unsigned byte matters where char is signed: a byte such as 0xE2 would otherwise
  // be sign-extended before the shifts.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  switch (n) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the character that ends just before `end` in valid UTF-8 text.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // end must be above 0, or the subtraction wraps. The loop steps back over continuation bytes
  // (10xxxxxx) and stops at index 0 at the latest.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Characters around a capital sigma decide whether it lowers to the final form.
bool is_case_ignorable(char32_t c) {
  return c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`' || c == 0xAD || c == 0xB7 || c == 0x2019 ||
         (c >= 0x300 && c <= 0x36F);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // The bound is tested first, since eight_ascii_bytes reads a full eight bytes. The last few
    // bytes, and any block with a non-ASCII byte, go through the step below.
    if (i + 8 <= bytes.size() && eight_ascii_bytes(bytes.data() + i)) {
      i += 8;
      continue;
    }
    const Utf8Unit unit = utf8_unit_at(bytes, i);
    if (!unit.valid) return false;
    i += unit.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Unit unit = utf8_unit_at(bytes, i);
    // A bad sequence is skipped as one unit: E2 82 followed by "a" gives a single U+FFFD and then
    // "a".
    if (unit.valid) out.append(bytes.substr(i, unit.length));
    else out.append(kReplacementCharacter);
    i += unit.length;
  }
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room and the string does not
  // grow in the loop.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Unit unit = utf8_unit_at(bytes, i);
    out.push_back(unit.valid ? decode(bytes, i, unit.length) : U'\uFFFD');
    i += unit.length;
  }
  return out;
}

// c must be a Unicode scalar value up to 0x10FFFF, because its bits are written without a check.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    const Utf8Unit unit = utf8_unit_at(text, start);
    // The unit found by stepping back must reach exactly to end. In malformed text stray
    // continuation bytes can follow a shorter sequence, and trimming stops there.
    if (!unit.valid || unit.length != end - start || !is_white_space(decode(text, start, unit.length))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Unit unit = utf8_unit_at(text, begin);
    if (!unit.valid || !is_white_space(decode(text, begin, unit.length))) break;
    begin += unit.length;
  }
  return trim_unicode_whitespace_end(text.substr(begin));
}

std::string lower_case(const std::string& text) {
  // Created on the first call and kept for the life of the program. If the C library has no such
  // locale it is null, and the lambdas below then handle ASCII letters only.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const std::u32string chars = decode_utf8(text);
  const auto lower = [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return utf8 ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)) : c;
  };
  const auto cased = [&](char32_t c) {
    return utf8 ? (::iswupper_l(static_cast<wint_t>(c), utf8) || ::iswlower_l(static_cast<wint_t>(c), utf8))
                : ((c | 32) >= U'a' && (c | 32) <= U'z');
  };
  // Walks from `from` in the direction of step, skipping ignorable characters, and answers for the
  // first other one. Running off either end counts as not cased.
  const auto cased_beside = [&](std::size_t from, int step) {
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(from); k >= 0 && k < std::ptrdiff_t(chars.size()); k += step) {
      if (is_case_ignorable(chars[k])) continue;
      return cased(chars[k]);
    }
    return false;
  };

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    // towlower_l maps one character to one, so this two-character result is written by hand.
    if (c == 0x130) {  // capital I with dot: i and a combining dot
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // A sigma is final when a cased letter precedes it and none follows: the last letter of
      // "ΟΔΟΣ" becomes ς, while a lone "Σ" becomes σ.
      const bool final_sigma = i > 0 && cased_beside(i - 1, -1) && !cased_beside(i + 1, +1);
      append_utf8(final_sigma ? 0x3C2 : 0x3C3, out);
    } else {
      append_utf8(lower(c), out);
    }
  }
  return out;
}

std::string cut_for_message(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + utf8_unit_at(text, end).length;
    // A character that would cross the limit is left out whole: with max_bytes 4, "abcé" (5 bytes)
    // is cut to "abc". The three bytes of the ellipsis come on top of max_bytes.
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";  // …
}

}  // namespace qm
