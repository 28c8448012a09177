#pragma once

// Secrets in the keychain: user credentials from the settings pages, authorisation values of the
// sign-in flow and the speech service key. Stateless: every operation opens the item it needs. Values
// that may be long are kept chunked: pieces of at most 1000 characters each and a count item under K
// itself. The pieces use one of two sets of names, "K.c0", "K.c1", … (count item "3") or "K.c0~b",
// "K.c1~b", … (count item "3~b"): a replacement is written into the set not in use and the count item
// switches over only once every new piece is stored, so a store that fails part-way leaves the old
// value whole and readable. Every operation blocks; callers run them on the blocking pool under their
// shared credential lock. Values are never logged; keys are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.hpp"

namespace talvoro::platform {

// The two sets of piece names of a chunked value.
enum class PieceSet : std::uint8_t { Plain, Alternate };

// A count item read: how many pieces, in which set.
struct ChunkCount {
  std::uint64_t count = 0;
  PieceSet set = PieceSet::Plain;
  bool operator==(const ChunkCount&) const = default;
};

class CredentialManager {
 public:
  static constexpr std::size_t kChunkChars = 1000;
  // The most pieces a chunked value may have; a longer value is refused, so a count item above this
  // number was not written by this class and is not trusted.
  static constexpr std::uint64_t kMaxChunks = 1000;

  // `service` is the storage namespace of the build ("dictavo", "dictavo-intl" or "dictavo-dev").
  CredentialManager(Keychain& keychain, std::string service);

  std::expected<void, std::string> store_blocking(std::string_view key, std::string_view value) const;
  // None when the item does not exist or cannot be read (the latter is logged).
  std::optional<std::string> retrieve_blocking(std::string_view key) const;
  // A missing item is success.
  std::expected<void, std::string> delete_blocking(std::string_view key) const;

  std::expected<void, std::string> store_chunked_blocking(std::string_view key, std::string_view value) const;
  // None when the count item is missing or not a count, or when a piece is missing.
  std::optional<std::string> retrieve_chunked_blocking(std::string_view key) const;
  std::expected<void, std::string> delete_chunked_blocking(std::string_view key) const;

 private:
  enum class Removal { Removed, Missing };

  std::expected<Removal, std::string> remove_item(std::string_view key) const;
  std::optional<ChunkCount> read_count(std::string_view key) const;
  // Removes pieces 0, 1, … of `set` up to the first one missing (at most `limit`); the first error ends it.
  std::expected<void, std::string> remove_pieces(std::string_view key, PieceSet set, std::uint64_t limit) const;
  // What an earlier failed store left in `set`, removed without a line for the missing piece that ends it.
  std::expected<void, std::string> clear_stale_pieces(std::string_view key, PieceSet set) const;

  Keychain& keychain_;
  std::string service_;
};

// The text of a count item as a number: an optional "+" and decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_chunk_count(std::string_view text);

// A count item's text: the number, followed by "~b" when the pieces are in the alternate set.
std::optional<ChunkCount> parse_chunk_count_item(std::string_view text);
std::string chunk_count_item(ChunkCount count);

// The key of piece `index` of the chunked value under `key`, in `set`.
std::string chunk_key(std::string_view key, std::uint64_t index, PieceSet set = PieceSet::Plain);

}  // namespace talvoro::platform
