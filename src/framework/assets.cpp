/*
 * Finds brotli-compressed files in a sorted table and unpacks the one a request path resolves to.
 * `serve_asset` turns the path into four candidate keys, takes the first that `find` knows, has
 * `read` decompress it and labels the bytes through `mime_type_for`. Nothing is cached, so each
 * read of an entry decompresses it anew.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace talvoro::framework {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // The search yields the first key not less than `key`, which may be a different one, hence the
  // equality check: in a table of "/a" and "/c", "/b" lands on "/c" and gives null.
  const auto found = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
  if (found == entries_.end() || found->key != key) {
    return nullptr;
  }
  return &*found;
}

std::expected<std::string, std::string> AssetTable::read(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (!entry) {
    return std::unexpected(fmt::format("no embedded asset {}", key));
  }
  return brotli_decompress(entry->compressed);
}

std::vector<std::string_view> AssetTable::keys() const {
  // These views point at the entries' own key text and must not outlive it.
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) {
    keys.push_back(entry.key);
  }
  return keys;
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) {
    return std::unexpected(std::string("brotli decoder could not be created"));
  }
  std::string out;
  std::array<std::uint8_t, 16384> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All the input is handed over at once and only the output goes in passes: 40000 bytes come out
  // as 16384, 16384 and 7232. A decoder that still asks for input therefore has a stream that was
  // cut short.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // The error code is held in the decoder, so it is read before the decoder is destroyed.
  const std::string error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                               ? std::string("brotli stream is truncated")
                               : fmt::format("brotli stream is corrupt: {}", error));
  }
  return out;
}

std::string mime_type_for(std::string_view key) {
  struct Kind {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Kind, 11> kKinds{{{".html", "text/html"},
                                                {".js", "text/javascript"},
                                                {".css", "text/css"},
                                                {".json", "application/json"},
                                                {".svg", "image/svg+xml"},
                                                {".png", "image/png"},
                                                {".jpg", "image/jpeg"},
                                                {".woff2", "font/woff2"},
                                                {".ttf", "font/ttf"},
                                                {".txt", "text/plain"},
                                                {".ico", "image/vnd.microsoft.icon"}}};
  // No suffix here is the ending of another, so their order does not matter. The match is
  // case-sensitive.
  for (const auto& kind : kKinds) {
    if (key.ends_with(kind.suffix)) {
      return std::string(kind.type);
    }
  }
  return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string folder = key;
  while (folder.size() > 1 && folder.ends_with('/')) {
    folder.pop_back();
  }
  // "docs/?x=1" gives "/docs/", "/docs/.html", "/docs/index.html" and "/index.html". The root
  // folder becomes empty, as it would otherwise give "//index.html".
  const std::array<std::string, 4> candidates{key, key + ".html",
                                              (folder == "/" ? std::string() : folder) + "/index.html",
                                              "/index.html"};
  for (const auto& candidate : candidates) {
    if (!table.find(candidate)) {
      continue;
    }
    auto bytes = table.read(candidate);
    if (!bytes) {
      // An entry that is found but cannot be unpacked ends the search, so damage is not hidden
      // behind a fallback page.
      return std::unexpected(fmt::format("embedded asset {}: {}", candidate, bytes.error()));
    }
    // The type follows the entry that answered: "/about" served from "/about.html" is text/html.
    return ServedAsset{candidate, std::move(*bytes), mime_type_for(candidate)};
  }
  return std::unexpected(fmt::format("no embedded asset answers {}", key));
}

}  // namespace talvoro::framework
