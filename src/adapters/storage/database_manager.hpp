#pragma once

// The local database "app.db": one connection for the whole process, behind one lock that every
// operation holds for all of its statements. Created once at start-up and shared by the services;
// when any step of opening it fails the system runs without a database instead.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adapters/storage/schema_migrations.hpp"
#include "adapters/storage/sqlite.hpp"
#include "common/guarded.hpp"
#include "core/settings_store/settings_store.hpp"

namespace talvoro::adapters::storage {

struct DatabaseOpenOptions {
  // How long a statement waits for another process's lock before it fails with "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
};

class DatabaseManager final : public core::SettingsStore {
 public:
  // Creates `<app_data_dir>/<storage namespace>`, opens "app.db" in it and switches on write-ahead
  // logging. `app_data_dir` is the user's data folder; none fails with "无法获取系统应用数据目录".
  static std::expected<std::shared_ptr<DatabaseManager>, std::string> create(
      const std::optional<std::filesystem::path>& app_data_dir, const DatabaseOpenOptions& options = {});

  const std::filesystem::path& db_path() const { return db_path_; }

  // Runs the base schema script (the text of "schema.sql") as one batch.
  std::expected<void, std::string> init_schema(const std::string& schema_sql);

  // Brings an older database to the current layout: steps v2 to v6, each recorded in schema_versions.
  std::expected<void, std::string> apply_migrations(const ConfigFileReader& read_config);

  // Settings table.
  std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) override;
  std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) override;
  std::expected<void, std::string> upsert_settings_blocking(std::span<const core::SettingPair> pairs) override;

  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

 private:
  DatabaseManager(std::filesystem::path db_path, sqlite::Connection conn)
      : db_path_(std::move(db_path)), conn_(std::move(conn)) {}

  // The connection with the lock held, or "数据库锁定失败: {}".
  std::expected<common::Guarded<sqlite::Connection>::WriteGuard, std::string> lock_connection();

  std::filesystem::path db_path_;
  common::Guarded<sqlite::Connection> conn_;
};

}  // namespace talvoro::adapters::storage
