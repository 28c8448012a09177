/*
 * Stores, reads and deletes keychain items, either singly or as chunked values built from the
 * single-item operations. A chunked store reads the count item, clears the set not in use, writes
 * the pieces there, rewrites the count item and only then removes the old pieces. A chunked read
 * goes from the count item to its pieces in index order. Each of these is a separate keychain
 * call, so chunked operations on the same key must not overlap.
 */
#include "platform/windows/credential/credential_manager.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/switch_values.hpp"
#include "common/utf8.hpp"

namespace talvoro::platform {
namespace log = common::log;
namespace utf8 = common::utf8;

std::optional<std::uint64_t> parse_chunk_count(std::string_view text) { return common::parse_unsigned_decimal(text); }

namespace {

// Never part of an authorisation name, so alternate piece names cannot meet another key's names.
constexpr std::string_view kAlternateMark = "~b";

PieceSet other_set(PieceSet set) { return set == PieceSet::Plain ? PieceSet::Alternate : PieceSet::Plain; }

}  // namespace

std::optional<ChunkCount> parse_chunk_count_item(std::string_view text) {
  PieceSet set = PieceSet::Plain;
  // The mark comes off before the number is parsed: "3~b" gives 3 in the alternate set and "3"
  // gives 3 in the plain one, while "3~c" keeps its tail and fails as a number.
  if (text.ends_with(kAlternateMark)) {
    text.remove_suffix(kAlternateMark.size());
    set = PieceSet::Alternate;
  }
  const auto count = parse_chunk_count(text);
  if (!count) {
    return std::nullopt;
  }
  return ChunkCount{*count, set};
}

std::string chunk_count_item(ChunkCount count) {
  return fmt::format("{}{}", count.count, count.set == PieceSet::Alternate ? kAlternateMark : "");
}

std::string chunk_key(std::string_view key, std::uint64_t index, PieceSet set) {
  return fmt::format("{}.c{}{}", key, index, set == PieceSet::Alternate ? kAlternateMark : "");
}

CredentialManager::CredentialManager(Keychain& keychain, std::string service)
    : keychain_(keychain), service_(std::move(service)) {}

std::expected<void, std::string> CredentialManager::store_blocking(std::string_view key, std::string_view value) const {
  const auto item = KeychainItem::open(service_, key);
  if (!item) {
    return std::unexpected(fmt::format("keyring entry 创建失败: {}", item.error()));
  }
  if (auto stored = keychain_.set_password(*item, value); !stored) {
    return std::unexpected(fmt::format("keyring 写入失败: {}", stored.error().message));
  }
  log::write("[credential] 已存储: {}", key);
  return {};
}

std::optional<std::string> CredentialManager::retrieve_blocking(std::string_view key) const {
  const auto item = KeychainItem::open(service_, key);
  if (!item) {
    log::write("[credential] entry 创建失败 ({}): {}", key, item.error());
    return std::nullopt;
  }
  auto value = keychain_.get_password(*item);
  if (value) {
    return std::move(*value);
  }
  // A missing item is an ordinary answer, for example when read_count looks for a value not stored
  // yet, so only other errors are logged.
  if (value.error().kind != KeychainErrorKind::NotFound) {
    log::write("[credential] 读取 {} 失败: {}", key, value.error().message);
  }
  return std::nullopt;
}

std::expected<CredentialManager::Removal, std::string> CredentialManager::remove_item(std::string_view key) const {
  const auto item = KeychainItem::open(service_, key);
  if (!item) {
    return std::unexpected(fmt::format("keyring entry 创建失败: {}", item.error()));
  }
  const auto removed = keychain_.delete_password(*item);
  if (removed) {
    log::write("[credential] 已删除: {}", key);
    return Removal::Removed;
  }
  // Missing is kept apart from Removed because remove_pieces ends at the first gap;
  // delete_blocking treats both as success.
  if (removed.error().kind == KeychainErrorKind::NotFound) {
    log::write("[credential] 删除 {}: 不存在（幂等成功）", key);
    return Removal::Missing;
  }
  return std::unexpected(fmt::format("keyring 删除失败: {}", removed.error().message));
}

std::expected<void, std::string> CredentialManager::delete_blocking(std::string_view key) const {
  auto removed = remove_item(key);
  if (!removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return {};
}

std::optional<ChunkCount> CredentialManager::read_count(std::string_view key) const {
  const auto text = retrieve_blocking(key);
  if (!text) {
    return std::nullopt;
  }
  const auto count = parse_chunk_count_item(*text);
  // A count over the limit is handled as no count at all: a read then finds no value, and a store
  // starts with the plain set.
  if (!count || count->count > kMaxChunks) {
    return std::nullopt;
  }
  return count;
}

std::expected<void, std::string> CredentialManager::remove_pieces(std::string_view key, PieceSet set,
                                                                  std::uint64_t limit) const {
  // The count item can be written by anyone who can store a credential; stopping at the first missing
  // piece keeps a made-up count from holding the credential lock in a long loop.
  for (std::uint64_t index = 0; index < limit; ++index) {
    auto removed = remove_item(chunk_key(key, index, set));
    if (!removed) {
      return std::unexpected(std::move(removed.error()));
    }
    if (*removed == Removal::Missing) {
      break;
    }
  }
  return {};
}

std::expected<void, std::string> CredentialManager::clear_stale_pieces(std::string_view key, PieceSet set) const {
  for (std::uint64_t index = 0; index < kMaxChunks; ++index) {
    const std::string piece_key = chunk_key(key, index, set);
    // Retrieval gives none for a read error as well, so that ends the clearing just as a missing
    // piece does.
    if (!retrieve_blocking(piece_key)) {
      break;
    }
    if (auto removed = remove_item(piece_key); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return {};
}

std::expected<void, std::string> CredentialManager::store_chunked_blocking(std::string_view key,
                                                                          std::string_view value) const {
  // The limit counts characters, not bytes: 1000 pieces of 1000 make 1,000,000. The check precedes
  // every keychain call, so a refused value leaves the stored one untouched.
  const std::size_t length = utf8::char_count(value);
  if (length > kMaxChunks * kChunkChars) {
    return std::unexpected(fmt::format("凭证过长: {} 个字符（上限 {}）", length, kMaxChunks * kChunkChars));
  }
  const std::optional<ChunkCount> old = read_count(key);
  // If the count item says "3~b", the new pieces go to the plain names; if it says "3", they go to
  // the alternate ones.
  const PieceSet set = old ? other_set(old->set) : PieceSet::Plain;
  if (auto cleared = clear_stale_pieces(key, set); !cleared) {
    return cleared;
  }

  std::vector<std::string_view> pieces;
  std::string_view rest = value;
  // A value of 2500 characters gives pieces of 1000, 1000 and 500. The body runs at least once, so
  // an empty value is stored as one empty piece with a count of 1.
  do {
    const std::string_view piece = utf8::take_chars(rest, kChunkChars);
    pieces.push_back(piece);
    // The piece was cut by characters, but the view advances by the bytes that piece takes up.
    rest.remove_prefix(piece.size());
  } while (!rest.empty());

  // Until the count item switches over, the old value stays whole: its pieces have other names.
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string piece_key = chunk_key(key, index, set);
    // On failure the count item still names the old set. Pieces already written stay behind until
    // a later store clears this set.
    if (auto stored = store_blocking(piece_key, pieces[index]); !stored) {
      log::write("[credential] 分片写入失败 {}: {}", piece_key, stored.error());
      return stored;
    }
  }
  // This single write makes the new value the current one; three pieces in the alternate set are
  // recorded as "3~b".
  if (auto counted = store_blocking(key, chunk_count_item({pieces.size(), set})); !counted) {
    return counted;
  }
  // The new value is complete; an old piece that cannot be removed is only left behind.
  if (old) {
    if (auto removed = remove_pieces(key, old->set, old->count); !removed) {
      log::write("[credential] 旧分片删除失败 {}: {}", key, removed.error());
    }
  }
  return {};
}

std::optional<std::string> CredentialManager::retrieve_chunked_blocking(std::string_view key) const {
  const auto count = read_count(key);
  if (!count) {
    return std::nullopt;
  }
  std::string value;
  for (std::uint64_t index = 0; index < count->count; ++index) {
    const std::string piece_key = chunk_key(key, index, count->set);
    auto piece = retrieve_blocking(piece_key);
    // One missing piece discards what has been joined so far, so a caller gets the whole value or
    // none, not a shortened secret.
    if (!piece) {
      log::write("[credential] 分片缺失 {}（视为无凭证）", piece_key);
      return std::nullopt;
    }
    value += *piece;
  }
  return value;
}

std::expected<void, std::string> CredentialManager::delete_chunked_blocking(std::string_view key) const {
  // The count and set must be read before the count item goes, because they name the pieces.
  // Without a usable count, only the item under the key itself is deleted.
  if (const auto count = read_count(key)) {
    if (auto removed = remove_pieces(key, count->set, count->count); !removed) {
      return removed;
    }
  }
  return delete_blocking(key);
}

}  // namespace talvoro::platform
