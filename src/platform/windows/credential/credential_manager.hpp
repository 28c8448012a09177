#pragma once

// Secrets in the keychain: user credentials from the settings pages, authorisation values of the
// sign-in flow and the speech service key. Stateless: every operation opens the item it needs. Values
// that may be long are kept chunked: pieces "K.c0", "K.c1", … of at most 1000 characters each and a
// count item under K itself. Every operation blocks; callers run them on the blocking pool under their
// shared credential lock. Values are never logged; keys are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.hpp"

namespace talvoro::platform {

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
  std::optional<std::uint64_t> read_count(std::string_view key) const;

  Keychain& keychain_;
  std::string service_;
};

// The text of a count item as a number: an optional "+" and decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_chunk_count(std::string_view text);

// The key of piece `index` of the chunked value under `key`.
std::string chunk_key(std::string_view key, std::uint64_t index);

}  // namespace talvoro::platform
