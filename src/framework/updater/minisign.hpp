#pragma once

// Minisign signatures as update manifests carry them. A public key is the base64 text of the whole
// two-line key file ("untrusted comment: ..." then base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key). A signature is the base64 text of the whole four-line signature file: an untrusted
// comment, base64 of the algorithm ("Ed": the signature covers the file itself; "ED": it covers the
// file's BLAKE2b-512 hash), the key id and the 64-byte signature, then "trusted comment: ..." and
// base64 of the global signature, which covers the signature followed by the trusted comment's text.
// A file is accepted only when the key ids match and both signatures verify.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace talvoro::framework::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

// The key id as minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case hex digits.
std::string key_id_text(const MinisignKeyId& id);

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From the base64 text of the key file. An empty text is refused: no key, no updates.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_key_file);
// From the base64 text of the signature file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view base64_signature_file);

// Succeeds only when `content` is what `key` signed.
std::expected<void, std::string> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        std::span<const std::uint8_t> content);

}  // namespace talvoro::framework::updater
