#pragma once

// The local database "app.db": one connection for the whole process, behind one lock that every
// operation holds for all of its statements. Created once at start-up and shared by the services;
// when any step of opening it fails the system runs without a database instead.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/storage/schema_migrations.hpp"
#include "adapters/storage/sqlite.hpp"
#include "common/guarded.hpp"
#include "core/history_service/history_store.hpp"
#include "core/settings_store/settings_store.hpp"
#include "core/telemetry_service/telemetry_store.hpp"
#include "core/user_dictionary_store/user_dictionary_store.hpp"

namespace talvoro::adapters::storage {

struct DatabaseOpenOptions {
  // How long the open waits for another process's lock in all (its switch to write-ahead logging, the
  // base schema and the migrations), and once it is done each statement on its own, before it fails
  // with "database is locked".
  std::chrono::milliseconds busy_timeout = core::kDatabaseBusyTimeout;
  // How the open's waits sleep; tests count the time asked instead of sleeping it.
  sqlite::SharedLockWait::Sleep sleep = [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); };
  // Once the open is done, a statement waiting for a lock gives up at once when this is requested (the
  // asynchronous runtime's `writes_given_up`, as the stop gives up the writes still waiting).
  std::stop_token lock_waits_end{};
};

// The engine's own open of the database file `file`, named with no link in it (as `DatabaseManager::create`
// names it after its checks): read-write, created when missing, and refused when a link stands anywhere
// in the name, as one swapped in after the checks would. With `folder` (the folder of `file`, bound), the
// engine reaches the file and its journals through the folder's descriptor, whatever is swapped in later.
std::expected<sqlite::Connection, std::string> open_database_connection(
    const std::filesystem::path& file, std::shared_ptr<const BoundFolder> folder = nullptr);

class DatabaseManager final : public core::SettingsStore,
                              public core::HistoryStore,
                              public core::TelemetryStore,
                              public core::UserDictionaryStore {
 public:
  // Creates `<app_data_dir>/<storage namespace>`, opens "app.db" in it and switches on write-ahead
  // logging. `app_data_dir` is the user's data folder; none fails with "无法获取系统应用数据目录".
  // The open goes on with `init_schema` and `apply_migrations`: until `finish_opening`, all their
  // statements share the open's one wait for other processes' locks.
  static std::expected<std::shared_ptr<DatabaseManager>, std::string> create(
      const std::optional<std::filesystem::path>& app_data_dir, const DatabaseOpenOptions& options = {});

  // The open's steps are done: from now on each statement waits up to the busy timeout on its own, and
  // no longer once the options' `lock_waits_end` is requested.
  void finish_opening();

  const std::filesystem::path& db_path() const { return db_path_; }

  // Runs the base schema script (the text of "schema.sql") as one batch, in one write transaction.
  std::expected<void, std::string> init_schema(const std::string& schema_sql);

  // Brings an older database to the current layout: steps v2 to v6, each recorded in schema_versions.
  std::expected<void, std::string> apply_migrations(const ConfigFileReader& read_config);

  // Settings table.
  std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) override;
  std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) override;
  std::expected<void, std::string> upsert_settings_blocking(std::span<const core::SettingPair> pairs) override;

  // History table (history_table.cpp).
  std::expected<std::int64_t, std::string> insert_history_blocking(const core::TaskArchive& archive) override;
  std::expected<core::HistoryRecord, std::string> query_history_by_id_blocking(std::int64_t id) override;
  std::expected<std::vector<core::HistoryRecord>, std::string> query_recent_history_blocking(std::uint32_t limit) override;
  std::expected<void, std::string> delete_history_blocking(std::int64_t id) override;
  std::expected<std::uint64_t, std::string> delete_all_history_records_blocking() override;
  std::expected<std::uint64_t, std::string> clear_all_history_text_blocking() override;
  std::expected<std::uint64_t, std::string> clear_expired_history_text_blocking(std::int64_t retention_seconds) override;
  std::expected<std::optional<core::HistoryRecord>, std::string> update_history_text_by_trace_blocking(
      std::string_view trace_id, std::optional<std::string_view> final_text, std::optional<std::string_view> raw_text,
      std::optional<std::string_view> llm_provider) override;
  std::expected<std::optional<core::HistoryRecord>, std::string> update_history_output_by_trace_blocking(
      std::string_view trace_id, std::uint64_t output_chars, std::optional<std::string_view> llm_provider) override;

  // Timing traces and error log (trace_tables.cpp).
  std::expected<std::int64_t, std::string> insert_perf_trace_from_archive_blocking(
      const core::TaskArchive& archive) override;
  std::expected<core::DebugTraceRow, std::string> query_debug_trace_by_id_blocking(std::int64_t id) override;
  std::expected<std::vector<core::DebugTraceRow>, std::string> query_debug_traces_blocking(std::uint32_t limit) override;
  std::expected<std::int64_t, std::string> insert_error_log_blocking(const core::NewErrorLogRow& row) override;

  // User dictionary (dictionary_table.cpp).
  std::expected<std::vector<core::UserDictionaryEntry>, std::string> list_user_dictionary_entries_blocking() override;
  std::expected<core::UserDictionaryEntry, std::string> query_user_dictionary_entry_blocking(std::int64_t id) override;
  std::expected<core::UserDictionaryEntry, std::string> insert_user_dictionary_entry_blocking(
      const core::UserDictionaryEntryInput& input) override;
  std::expected<core::UserDictionaryEntry, std::string> update_user_dictionary_entry_blocking(
      std::int64_t id, const core::UserDictionaryEntryInput& input) override;
  std::expected<core::UserDictionaryEntry, std::string> set_user_dictionary_entry_enabled_blocking(std::int64_t id,
                                                                                                 bool enabled) override;
  std::expected<bool, std::string> delete_user_dictionary_entry_blocking(std::int64_t id) override;
  std::expected<bool, std::string> delete_auto_dictionary_entry_blocking(std::int64_t id) override;
  std::expected<bool, std::string> term_exists_in_user_dictionary_blocking(std::string_view term) override;
  std::expected<core::UserDictionaryEntry, std::string> insert_auto_dictionary_entry_blocking(
      std::string_view term, std::string_view alias) override;
  std::expected<std::optional<core::UserDictionaryEntry>, std::string> append_auto_dictionary_alias_blocking(
      std::string_view term, std::string_view alias) override;

  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

 private:
  DatabaseManager(std::filesystem::path db_path, sqlite::Connection conn, const DatabaseOpenOptions& options)
      : db_path_(std::move(db_path)),
        busy_timeout_(options.busy_timeout),
        lock_waits_end_(options.lock_waits_end),
        conn_(std::move(conn)) {}

  // The connection with the lock held, or "数据库锁定失败: {}".
  std::expected<common::Guarded<sqlite::Connection>::WriteGuard, std::string> lock_connection();
  // The same for the user dictionary operations, whose texts are English: "database lock failed: {}".
  std::expected<common::Guarded<sqlite::Connection>::WriteGuard, std::string> lock_dictionary();

  std::filesystem::path db_path_;
  std::chrono::milliseconds busy_timeout_;
  std::stop_token lock_waits_end_;
  common::Guarded<sqlite::Connection> conn_;
};

}  // namespace talvoro::adapters::storage
