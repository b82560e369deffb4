#pragma once
#include <string>
#include <string_view>

namespace qm::terminal {

// Turns a byte stream into UTF-8 text chunk by chunk. A character whose bytes are split between
// two chunks waits for the rest instead of becoming U+FFFD; each invalid sequence (its maximal
// valid prefix) becomes one U+FFFD.
class Utf8Stream {
 public:
  // The text of bytes, after what an earlier call held back. With final set, an incomplete
  // character at the end is given up as U+FFFD instead of being held back.
  std::string decode(std::string_view bytes, bool final) {
    std::string out;
    decode_into(bytes, final, out);
    return out;
  }
  // The same, written over out (whose capacity is kept).
  void decode_into(std::string_view bytes, bool final, std::string& out);

 private:
  std::string held_;  // at most three bytes of an incomplete character
};

}  // namespace qm::terminal
