/*
 * Answers page requests from Brotli streams held in a generated table. A request URI is cut to its
 * path, decoded and normalised into a key, and a short list of candidate keys is tried until one
 * decompresses. The content type then comes from the leading bytes, or from the requested path's
 * extension where the bytes say too little. The table is only read, and each lookup decompresses
 * into a new string.
 */
#include "app/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/utf8.hpp"

namespace qm {

// FNV-1a with the seed mixed into the start value, then a finishing mix. The table's slots were
// placed with this same hash, so a change here without the same change in the generator makes
// lookups miss.
std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) noexcept {
  std::uint32_t h = 0x811c9dc5u ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x01000193u;
  }
  // Folds the high bits down, because find() keeps only the lowest bits of the result.
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

const AssetSlot* EmbeddedAssets::find(std::string_view key) const noexcept {
  // Must come before the mask: with a count of 0, slot_count - 1 would be all ones and index far
  // outside the table.
  if (table_->slot_count == 0) return nullptr;
  // The count is a power of two, so the mask acts as a modulo: with 8 slots the mask is 7 and the
  // index runs from 0 to 7. One probe is enough, as no two stored keys share a slot.
  const AssetSlot& slot = table_->slots[asset_key_hash(key, table_->seed) & (table_->slot_count - 1)];
  // A key that is not in the table still hashes to some slot, so the stored key has to be
  // compared. Equal sizes are checked first to keep memcmp inside both keys.
  if (slot.key == nullptr || slot.key_size != key.size()) return nullptr;
  if (std::memcmp(slot.key, key.data(), key.size()) != 0) return nullptr;
  return &slot;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const AssetSlot* slot = find(key);
  if (!slot) return std::nullopt;

  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  // The buffer must not start empty, since doubling 0 further down would never make room. A
  // recorded size of 0 therefore starts at 64 bytes.
  out.resize(slot->original_size > 0 ? slot->original_size : 64);
  std::size_t in_left = slot->data_size;
  const std::uint8_t* in = slot->data;
  std::size_t produced = 0;
  for (;;) {
    std::size_t out_left = out.size() - produced;
    // Worked out afresh each round, because the resize below may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
    // The decoder lowers out_left by what it wrote, so this is the total so far and also the
    // offset for the next round.
    produced = out.size() - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(produced);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // a truncated or corrupt stream counts as absent
  }
}

// Page entries whose key equals page_key are appended in table order; an unknown page yields just
// the script hashes. Duplicates are kept.
std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < table_->script_hash_count; ++i) items.emplace_back(table_->script_hashes[i]);
  for (std::size_t i = 0; i < table_->page_hash_count; ++i) {
    const PageHashList& page = table_->page_hashes[i];
    if (page_key == page.key) {
      for (std::size_t j = 0; j < page.count; ++j) items.emplace_back(page.items[j]);
    }
  }
  return items;
}

// Names are compared with case, and the first match wins. The pointer refers into headers, so it
// lasts only until that vector changes.
const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must be given in lower case, as only the characters of s are folded.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool looks_like_html(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                              bytes[i] == '\f')) {
    ++i;
  }
  const std::string_view rest = bytes.substr(i);
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kTags) {
    if (!starts_with_nocase(rest, tag)) continue;
    if (rest.size() == tag.size()) return false;
    // The tag must be followed by a space or ">", so "<body>" fails at "<b" (next is "o") and
    // matches later at "<body".
    const char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

std::string_view path_of(std::string_view uri) {
  // Cut at the first "?" or "#", then drop "scheme://authority".
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return uri;
  const std::size_t path_start = uri.find('/', scheme_end + 3);
  return path_start == std::string_view::npos ? std::string_view() : uri.substr(path_start);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the "%". An incomplete or non-hex escape is copied as it stands:
    // "%41" gives "A", "%4g" stays "%4g".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "/" and "\" separate segments; empty and "." segments vanish, ".." stays.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The bound includes path.size() so that the last segment is handled; start then becomes size +
  // 1 and the loop ends. "a//./b\c" becomes "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string type_from_extension(std::string_view path) {
  // Looks for the last dot in the whole path, folders included: "v1.2/readme" gives "2/readme",
  // which no row has, and so falls to text/html. The comparison is case-sensitive.
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 17> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
      {"", "text/html"},
  }};
  for (const Row& row : kTable) {
    if (!row.ext.empty() && row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

std::string content_type(std::string_view path, std::string_view bytes) {
  // An SVG skips sniffing because its text could be reported as text/xml. Stylesheets and scripts
  // usually have no signature, sniff as text/plain and so get their type from the extension.
  if (!ends_with(path, ".svg")) {
    std::string sniffed = sniff_content_type(bytes);
    if (sniffed != "text/plain") return sniffed;
  }
  return type_from_extension(path);
}

}  // namespace

std::string sniff_content_type(std::string_view b) {
  struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps zero bytes inside a signature; a plain C string would end at the first
  // one. Literals such as "\x00" "asm" are split because the "a" would otherwise be read as part
  // of the hex escape.
  static const std::array<Signature, 24> kSignatures = {{
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
      {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
      {0, "GIF87a"sv, "image/gif"},
      {0, "GIF89a"sv, "image/gif"},
      {0, "BM"sv, "image/bmp"},
      {0, "\x00\x00\x01\x00"sv, "image/x-icon"},
      {0, "II*\x00"sv, "image/tiff"},
      {0, "MM\x00*"sv, "image/tiff"},
      {0, "%PDF-"sv, "application/pdf"},
      {0, "PK\x03\x04"sv, "application/zip"},
      {0, "\x1F\x8B\x08"sv, "application/gzip"},
      {0, "\x00" "asm"sv, "application/wasm"},
      {0, "wOFF"sv, "application/font-woff"},
      {0, "wOF2"sv, "font/woff2"},
      {0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
      {0, "OTTO"sv, "application/font-sfnt"},
      {4, "ftyp"sv, "video/mp4"},
      {0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
      {0, "OggS"sv, "audio/ogg"},
      {0, "ID3"sv, "audio/mpeg"},
      {0, "fLaC"sv, "audio/x-flac"},
      {0, "\x7F" "ELF"sv, "application/x-executable"},
      {0, "<?xml "sv, "text/xml"},
      {0, "#!"sv, "text/x-shellscript"},
  }};
  // Bytes 4 to 7 of a RIFF file hold its length, so the format name is read at offset 8.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WAVE") return "audio/x-wav";
  for (const Signature& sig : kSignatures) {
    // The size test also keeps substr from throwing when the input is shorter than the offset.
    if (b.size() >= sig.offset + sig.magic.size() && b.substr(sig.offset, sig.magic.size()) == sig.magic) {
      return std::string(sig.type);
    }
  }
  if (looks_like_html(b)) return "text/html";
  return "text/plain";
}

AssetResponse resolve_asset(const EmbeddedAssets& assets, std::string_view request_uri,
                            std::string_view window_origin) {
  std::string_view raw = path_of(request_uri);
  // Drops one trailing slash, so "/docs/" is looked up like "/docs" and "/" becomes empty, which
  // means index.html.
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  // Decoding can produce arbitrary bytes, so the UTF-8 repair has to follow it.
  std::string path = lossy_utf8(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = key_of(path);

  // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html", so a
  // path with no file of its own still receives the start page.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  AssetResponse response;
  // Added before the search so that the failure answer carries it too.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = assets.get(candidate);
    if (!bytes) continue;
    if (ends_with(candidate, ".html")) *bytes = lossy_utf8(*bytes);
    // Uses the requested path, not the candidate found. When "/x.js" falls back to an HTML start
    // page, sniffing the bytes is what yields text/html.
    response.headers.emplace_back("Content-Type", content_type(path, *bytes));
    response.body = std::move(*bytes);
    return response;
  }
  // Reached only when "/index.html" is absent or does not decode either.
  response.status = 500;
  response.body = "asset not found: " + key;
  return response;
}

}  // namespace qm
