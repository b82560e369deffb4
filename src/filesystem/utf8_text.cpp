/*
 * Validates, repairs, decodes, encodes and trims UTF-8 held in byte strings. sequence_length alone
 * judges what is valid: the check, the lossy copy, the decoder and the trimmers ask it for a
 * length and step by that, or by `consumed` when it answers 0. decode does no checks of its own,
 * so it may run only on a length that sequence_length has just given. The trimmers return views
 * into the caller's bytes, which must outlive them.
 */
#include "filesystem/utf8_text.hpp"

#include <cstddef>
#include <cstdint>

namespace qm::filesystem {
namespace {

// Length of the valid sequence starting at text[i], or 0 when it is invalid there; `consumed`
// gets the maximal invalid subpart's length in that case.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // These bounds hold for the second byte alone. They are narrowed after E0 and F0 to refuse
  // overlong forms, after ED to refuse surrogates, and after F4 to refuse values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could start nothing but overlong forms, so they end in the last branch, with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return 0;
    const std::uint8_t b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // Counts the bytes accepted so far, for a failure at the next one: E2 82 41 stops with
    // `consumed` at 2, and 41 is then read afresh as a letter.
    consumed = k + 1;
  }
  return need + 1;
}

// Decodes the valid sequence at text[i] (length n).
char32_t decode(std::string_view text, std::size_t i, std::size_t n) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  switch (n) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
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
  // `end` must be above 0, or the subtraction wraps around.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // One bad byte becomes three, so the result can outgrow the input; the extra 8 spares a
  // reallocation when there are few of them.
  out.reserve(bytes.size() + 8);
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each step takes at least one byte and adds one code point, so the byte count is an upper
  // bound.
  out.reserve(bytes.size());
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i, consumed);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += consumed;
    } else {
      out.push_back(decode(bytes, i, n));
      i += n;
    }
  }
  return out;
}

// Does not check `c`: a surrogate would come out as three bytes that is_valid_utf8 refuses.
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
    std::size_t consumed = 0;
    const std::size_t n = sequence_length(text, start, consumed);
    // The length test comes first, so decode never sees a 0 or a length that disagrees with the
    // backward walk; a malformed tail simply ends the trimming.
    if (n != end - start || !is_white_space(decode(text, start, n))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t consumed = 0;
    const std::size_t n = sequence_length(text, begin, consumed);
    if (n == 0 || !is_white_space(decode(text, begin, n))) break;
    begin += n;
  }
  return trim_unicode_whitespace_end(text.substr(begin));
}

}  // namespace qm::filesystem
