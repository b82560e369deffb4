#include "terminal/utf8_stream.hpp"

#include <cstdint>
#include <cstring>

namespace qm::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes a sequence with this lead byte takes, and the range of its second byte; 0 for a byte
// that cannot start one.
struct Lead {
  int length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool ascii8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Appends the text of data[0, size) to out and answers how many bytes were taken; an incomplete
// character at the end is left untaken unless final.
std::size_t decode_bytes(const unsigned char* data, std::size_t size, bool final, std::string& out) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid bytes not yet copied
  auto copy_run = [&](std::size_t end) {
    out.append(reinterpret_cast<const char*>(data + run), end - run);
  };
  while (i < size) {
    if (i + 8 <= size && ascii8(data + i)) {
      i += 8;
      continue;
    }
    const unsigned char b = data[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    if (lead.length == 0) {
      copy_run(i);
      out.append(kReplacement);
      run = ++i;
      continue;
    }
    // Count the bytes that continue the sequence validly.
    std::size_t j = i + 1;
    int valid = 1;
    while (valid < lead.length && j < size) {
      const unsigned char c = data[j];
      const bool ok = valid == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++valid;
      ++j;
    }
    if (valid == lead.length) {
      i = j;
      continue;
    }
    if (j == size && !final) {  // the rest may come with the next chunk
      copy_run(i);
      return i;
    }
    copy_run(i);
    out.append(kReplacement);
    i = j;
    run = i;
  }
  copy_run(size);
  return size;
}

}  // namespace

void Utf8Stream::decode_into(std::string_view bytes, bool final, std::string& out) {
  out.clear();
  out.reserve(bytes.size() + held_.size() + 8);
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();

  if (!held_.empty()) {
    // Complete the held character with the first bytes of this chunk, then go on as usual.
    std::string joined = held_;
    const std::size_t need = std::min<std::size_t>(4 - held_.size(), size);
    joined.append(bytes.substr(0, need));
    const auto* j = reinterpret_cast<const unsigned char*>(joined.data());
    std::string head;
    const std::size_t taken = decode_bytes(j, joined.size(), final && need == size, head);
    if (taken < held_.size()) {  // still incomplete: the chunk was shorter than the character
      held_ = joined.substr(taken);
      out.append(head);
      return;
    }
    out.append(head);
    const std::size_t from_chunk = taken - held_.size();
    held_.clear();
    data += from_chunk;
    size -= from_chunk;
  }

  const std::size_t taken = decode_bytes(data, size, final, out);
  held_.assign(reinterpret_cast<const char*>(data + taken), size - taken);
}

}  // namespace qm::terminal
