// The settings operations of DatabaseManager: one key-value row per setting.

#include <fmt/format.h>

#include "adapters/storage/database_manager.hpp"

namespace talvoro::adapters::storage {
namespace {

// The conflict clause relies on `key` being unique in the table. `updated_at` is in UTC and moves
// on every write, even when the value stays the same.
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (key, value_json, updated_at) VALUES (?1, ?2, datetime('now')) "
    "ON CONFLICT(key) DO UPDATE SET value_json = ?2, updated_at = datetime('now')";

// Works under the caller's lock and inside its transaction, if there is one. Errors are passed on
// bare, because each caller puts its own prefix before them.
std::expected<void, std::string> upsert_one(sqlite::Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = conn.prepare(kUpsertSetting);
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  if (auto bound = stmt->bind_text(1, key); !bound) {
    return bound;
  }
  if (auto bound = stmt->bind_text(2, value); !bound) {
    return bound;
  }
  return stmt->run();
}

}  // namespace

// Returns the stored JSON text unparsed. Only a failed lock or prepare is an error; a missing key
// gives an empty optional.
std::expected<std::optional<std::string>, std::string> DatabaseManager::get_setting_blocking(std::string_view key) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto stmt = (*conn)->prepare("SELECT value_json FROM settings WHERE key = ?1");
  if (!stmt) {
    return std::unexpected(fmt::format("settings 查询准备失败: {}", stmt.error()));
  }
  // A row that cannot be bound, stepped or read as text counts as no row.
  if (!stmt->bind_text(1, key)) {
    return std::optional<std::string>{};
  }
  auto row = stmt->step();
  if (!row || !*row) {
    return std::optional<std::string>{};
  }
  return stmt->column_text(0);
}

std::expected<void, std::string> DatabaseManager::upsert_setting_blocking(std::string_view key, std::string_view value) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  if (auto written = upsert_one(**conn, key, value); !written) {
    return std::unexpected(fmt::format("settings upsert 失败: {}", written.error()));
  }
  return {};
}

// Writes all pairs or none. If a key occurs twice, the later value wins; an empty span commits an
// empty transaction and succeeds.
std::expected<void, std::string> DatabaseManager::upsert_settings_blocking(std::span<const core::SettingPair> pairs) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // Declared after `conn`, so it is destroyed first: a rollback on an early return still runs
  // while the connection is held.
  auto transaction = sqlite::Transaction::begin(**conn);
  if (!transaction) {
    return std::unexpected(fmt::format("settings 开启事务失败: {}", transaction.error()));
  }
  for (const core::SettingPair& pair : pairs) {
    // Leaving the scope rolls the transaction back.
    if (auto written = upsert_one(**conn, pair.key, pair.value); !written) {
      return std::unexpected(fmt::format("settings 原子 upsert 失败: {}", written.error()));
    }
  }
  // Without this commit the destructor would undo every pair. A failed commit rolls back by
  // itself.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(fmt::format("settings 提交事务失败: {}", committed.error()));
  }
  return {};
}

}  // namespace talvoro::adapters::storage
