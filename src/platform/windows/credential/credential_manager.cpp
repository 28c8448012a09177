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

std::string chunk_key(std::string_view key, std::uint64_t index) { return fmt::format("{}.c{}", key, index); }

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

std::optional<std::uint64_t> CredentialManager::read_count(std::string_view key) const {
  const auto text = retrieve_blocking(key);
  if (!text) {
    return std::nullopt;
  }
  const auto count = parse_chunk_count(*text);
  if (!count || *count > kMaxChunks) {
    return std::nullopt;
  }
  return count;
}

std::expected<void, std::string> CredentialManager::store_chunked_blocking(std::string_view key,
                                                                          std::string_view value) const {
  const std::size_t length = utf8::char_count(value);
  if (length > kMaxChunks * kChunkChars) {
    return std::unexpected(fmt::format("凭证过长: {} 个字符（上限 {}）", length, kMaxChunks * kChunkChars));
  }
  if (auto cleared = delete_chunked_blocking(key); !cleared) {
    return cleared;
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = value;
  do {
    const std::string_view piece = utf8::take_chars(rest, kChunkChars);
    pieces.push_back(piece);
    rest.remove_prefix(piece.size());
  } while (!rest.empty());

  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string piece_key = chunk_key(key, index);
    if (auto stored = store_blocking(piece_key, pieces[index]); !stored) {
      log::write("[credential] 分片写入失败 {}: {}", piece_key, stored.error());
      return stored;
    }
  }
  return store_blocking(key, fmt::format("{}", pieces.size()));
}

std::optional<std::string> CredentialManager::retrieve_chunked_blocking(std::string_view key) const {
  const auto count = read_count(key);
  if (!count) {
    return std::nullopt;
  }
  std::string value;
  for (std::uint64_t index = 0; index < *count; ++index) {
    const std::string piece_key = chunk_key(key, index);
    auto piece = retrieve_blocking(piece_key);
    if (!piece) {
      log::write("[credential] 分片缺失 {}（视为无凭证）", piece_key);
      return std::nullopt;
    }
    value += *piece;
  }
  return value;
}

std::expected<void, std::string> CredentialManager::delete_chunked_blocking(std::string_view key) const {
  if (const auto count = read_count(key)) {
    // The count item can be written by anyone who can store a credential; stopping at the first missing
    // piece keeps a made-up count from holding the credential lock in a long loop.
    for (std::uint64_t index = 0; index < *count; ++index) {
      auto removed = remove_item(chunk_key(key, index));
      if (!removed) {
        return std::unexpected(std::move(removed.error()));
      }
      if (*removed == Removal::Missing) {
        break;
      }
    }
  }
  return delete_blocking(key);
}

}  // namespace talvoro::platform
