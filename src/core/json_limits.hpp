#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qm {

// How deep arrays and objects may nest in what the program reads: requests, argument values and
// stored values. Printing, copying and comparing a value recurse once per level, so a value from
// outside deeper than this would end the program on its stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether the text opens more than limit arrays or objects inside one another. Strings are
// skipped; whether the text is JSON at all is the parser's question.
bool nests_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Levels of arrays and objects in a value: 0 for a scalar, 1 for "[]" or "{}". Counted without
// recursion, and only as far as limit + 1.
std::size_t json_depth(const json& value, std::size_t limit = kMaxJsonDepth);

// "JSON nested deeper than 256 levels"
std::string too_deep_text();

// The text parsed as J, or a discarded value when it is not JSON or nests deeper than the limit.
template <class J>
J parse_json_limited(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  if (nests_deeper_than(text, limit)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace qm
