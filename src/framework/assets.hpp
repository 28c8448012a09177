#pragma once

// The embedded front-end bundle: a table of entries sorted by key (the URL path of the file, beginning
// with "/"), each holding the file's bytes compressed with brotli. The build step that produces it
// (tools/asset_packer) embeds the compressed files with `.incbin`; nothing is decompressed until a
// file is asked for.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::framework {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key, each key once (the packer writes them so).
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  const EmbeddedAsset* find(std::string_view key) const;
  std::expected<std::string, std::string> read(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string_view> keys() const;

 private:
  std::span<const EmbeddedAsset> entries_;
};

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

struct ServedAsset {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string mime_type;
};

// A request for `path` under the bundle's origin: the entry of that key, else the path with ".html",
// else the path followed by "/index.html", else "/index.html" itself. The query and the fragment are
// not part of the key. Fails when the table has no "/index.html" either, or an entry is corrupt.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path);

std::string mime_type_for(std::string_view key);

}  // namespace talvoro::framework
