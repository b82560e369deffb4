#pragma once
#include <string>
#include <string_view>

namespace qm {

// A file-name-safe form of a title: ASCII letters and digits, "-", "." and "_" stay, every
// other character (a whole UTF-8 sequence counts as one) becomes "-"; then "-", "." and "_"
// are trimmed from both ends, and an empty result becomes "note".
std::string slugify_title(std::string_view title);

}  // namespace qm
