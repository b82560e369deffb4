#pragma once
// The front-end compiled into the program: a perfect-hash table of Brotli streams generated at
// build time by tools/embed_assets.mjs, and the answer to a page's request for the app origin.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// One slot of the generated table; an empty slot has no key.
struct AssetSlot {
  const char* key;
  std::uint32_t key_size;
  const unsigned char* data;  // one Brotli stream
  std::uint32_t data_size;
  std::uint32_t original_size;
};

struct PageHashList {
  const char* key;
  const std::string_view* items;
  std::size_t count;
};

struct AssetTable {
  std::uint32_t seed;
  std::size_t slot_count;  // a power of two, or 0 for an empty table
  const AssetSlot* slots;
  const std::string_view* script_hashes;  // "'sha256-...'", the entry script's first
  std::size_t script_hash_count;
  const PageHashList* page_hashes;
  std::size_t page_hash_count;
};

// The slot hash shared with the generator.
std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) noexcept;

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(&table) {}

  // The slot holding exactly this key; constant time, no allocation.
  const AssetSlot* find(std::string_view key) const noexcept;
  // The file's bytes, decompressed afresh; nullopt when absent or when its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // The script hashes followed by the page's own list.
  std::vector<std::string> csp_hashes(std::string_view page_key) const;
  // Called once when the event loop is ready; the embedded table needs nothing.
  void prepare() const {}

 private:
  const AssetTable* table_;
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// The answer to one request of a window's page for the app origin.
AssetResponse resolve_asset(const EmbeddedAssets& assets, std::string_view request_uri,
                            std::string_view window_origin);

// The type that the leading bytes announce, "text/plain" when none is recognised.
std::string sniff_content_type(std::string_view bytes);

namespace generated {
// The program's front-end, generated from frontend/dist.
const AssetTable& frontend_assets();
}  // namespace generated

}  // namespace qm
