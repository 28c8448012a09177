/*
 * Decides whether an update archive was signed by the holder of the configured minisign key. The
 * key and signature files each arrive as base64 of the whole file, so parsing decodes twice: first
 * the file into lines, then the base64 lines inside it. The two parsers check every length before
 * copying bytes into fixed arrays, and `verify` then works on those parsed values and the
 * archive's bytes. A parsed signature has only the right shape: its trusted comment may be relied
 * on only after `verify` has succeeded with it.
 */
#include "framework/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/base64.hpp"

namespace talvoro::framework::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm tag, key id, then the Ed25519 key: 42 bytes once decoded. The signature line below has
// the same first 10 bytes, then a 64-byte signature, 74 in all.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

bool sodium_ready() {
  // `sodium_init` gives 1 when the library was already initialised, so only a negative result is a
  // failure. The static keeps the first answer, a failure included, for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> decode_text(std::string_view base64) {
  auto bytes = common::base64_decode(base64);
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// The lines of a file, without their line ends ("\n" or "\r\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // These views point into `text`, so the decoded file must outlive them. "a\r\nb\n" gives "a" and
  // "b", while "a\n\n" gives "a" and an empty line, which counts towards the parsers' line totals.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // Without the check for `npos`, `end + 1` would wrap to 0 and a last line with no newline
    // would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Does no bounds check: `source` must hold at least `offset` + N bytes, which the callers ensure
// by comparing its size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::vector<std::uint8_t>& source, std::size_t offset) {
  std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), N, target.begin());
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  std::string text;
  // Goes from the last byte to the first, as minisign shows the id as a little-endian number:
  // bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += fmt::format("{:02X}", *byte);
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_key_file) {
  if (base64_key_file.empty()) {
    return std::unexpected(std::string("no updater public key is configured, so updates are refused"));
  }
  const auto file = decode_text(base64_key_file);
  if (!file) {
    return std::unexpected(std::string("the updater public key is not valid base64"));
  }
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the updater public key is not a minisign public key file"));
  }
  const auto key = common::base64_decode(lines[1]);
  if (!key || key->size() != kKeyLineBytes) {
    return std::unexpected(std::string("the updater public key's key line is malformed"));
  }
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(std::string("the updater public key is not an Ed25519 minisign key"));
  }
  MinisignPublicKey parsed;
  // The id is bytes 2 to 9 and the key bytes 10 to 41, which the exact size check above guarantees
  // are there.
  copy_into(parsed.key_id, *key, 2);
  copy_into(parsed.key, *key, 10);
  return parsed;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view base64_signature_file) {
  const auto file = decode_text(base64_signature_file);
  if (!file) {
    return std::unexpected(std::string("the update signature is not valid base64"));
  }
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the update signature is not a minisign signature file"));
  }
  const auto signature = common::base64_decode(lines[1]);
  if (!signature || signature->size() != kSignatureLineBytes) {
    return std::unexpected(std::string("the update signature's signature line is malformed"));
  }
  const auto global = common::base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(std::string("the update signature's trusted-comment signature is malformed"));
  }
  MinisignSignature parsed;
  // The tag's case matters: "ED" signs a hash of the content, "Ed" the content itself.
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("the update signature uses an unknown signature algorithm"));
  }
  copy_into(parsed.key_id, *signature, 2);
  copy_into(parsed.signature, *signature, 10);
  // Copied, since `lines` points into the local `file`. The prefix is left out because the global
  // signature covers only the text after it.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(parsed.global_signature, *global, 0);
  return parsed;
}

std::expected<void, std::string> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        std::span<const std::uint8_t> content) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("the signature library could not be initialised"));
  }
  // A matching id proves nothing by itself; this gives a clearer error for a different key than
  // the failed signature check would.
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("the update was signed with key {}, but the updater trusts key {}",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  // Declared outside the branch because `signed_bytes` may point to it until the check below. Its
  // 64 bytes are the BLAKE2b length minisign signs, so another size would make every prehashed
  // signature fail.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = content;
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), content.data(), content.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the update archive's signature does not verify"));
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature: a 20-byte comment makes an 84-byte message.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace talvoro::framework::updater
