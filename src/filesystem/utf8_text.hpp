#pragma once
#include <string>
#include <string_view>

namespace qm::filesystem {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart). File names and tool output reach the page through this.
std::string lossy_utf8(std::string_view bytes);

// Code points of the text (an invalid sequence gives U+FFFD), and back.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(char32_t code_point, std::string& out);

// Trims Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace_end(std::string_view text);

}  // namespace qm::filesystem
