#include "core/slug.hpp"

namespace qm {

namespace {

bool stays(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_trimmed(char c) { return c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string slugify_title(std::string_view title) {
  std::string slug;
  slug.reserve(title.size());
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays(c)) {
      slug += ch;
    } else if ((c & 0xC0) != 0x80) {
      // An ASCII character or the first byte of a sequence; continuation bytes add nothing.
      slug += '-';
    }
  }
  std::size_t begin = 0;
  std::size_t end = slug.size();
  while (begin < end && is_trimmed(slug[begin])) ++begin;
  while (end > begin && is_trimmed(slug[end - 1])) --end;
  return begin == end ? std::string("note") : slug.substr(begin, end - begin);
}

}  // namespace qm
