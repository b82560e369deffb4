#include "terminal/utf8_stream.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace qm::terminal {
namespace {

// Appends the text of bytes to out and answers how many bytes were taken; an incomplete
// character at the end is left untaken unless final.
std::size_t decode_bytes(std::string_view bytes, bool final, std::string& out) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid bytes not yet copied
  auto copy_run = [&](std::size_t end) { out.append(bytes.substr(run, end - run)); };
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size() && eight_ascii_bytes(bytes.data() + i)) {
      i += 8;
      continue;
    }
    const Utf8Unit unit = utf8_unit_at(bytes, i);
    if (unit.valid) {
      i += unit.length;
      continue;
    }
    copy_run(i);
    if (unit.cut && !final) return i;  // the rest may come with the next chunk
    out.append(kReplacementCharacter);
    i += unit.length;
    run = i;
  }
  copy_run(bytes.size());
  return bytes.size();
}

}  // namespace

void Utf8Stream::decode_into(std::string_view bytes, bool final, std::string& out) {
  out.clear();
  out.reserve(bytes.size() + held_.size() + 8);

  if (!held_.empty()) {
    // Complete the held character with the first bytes of this chunk, then go on as usual.
    std::string joined = held_;
    const std::size_t need = std::min<std::size_t>(4 - held_.size(), bytes.size());
    joined.append(bytes.substr(0, need));
    std::string head;
    const std::size_t taken = decode_bytes(joined, final && need == bytes.size(), head);
    if (taken < held_.size()) {  // still incomplete: the chunk was shorter than the character
      held_ = joined.substr(taken);
      out.append(head);
      return;
    }
    out.append(head);
    const std::size_t from_chunk = taken - held_.size();
    held_.clear();
    bytes.remove_prefix(from_chunk);
  }

  const std::size_t taken = decode_bytes(bytes, final, out);
  held_.assign(bytes.substr(taken));
}

}  // namespace qm::terminal
