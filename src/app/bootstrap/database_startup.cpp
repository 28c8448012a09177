/*
 * Turns the data folder and the configuration files into a ready database or a null pointer.
 * open_and_migrate leaves at the first failing step, and open_database_or_degrade adds one closing
 * log line, so a failed start logs the cause first and then the switch to degraded mode.
 */
#include "app/bootstrap/database_startup.hpp"

#include <string>

#include "common/log.hpp"

namespace talvoro::app::bootstrap {
namespace {

using adapters::storage::DatabaseManager;

// Each step logs its own failure; the manager goes with it, which closes the connection.
std::shared_ptr<DatabaseManager> open_and_migrate(const std::optional<std::filesystem::path>& user_data_dir,
                                                  const adapters::RuntimeConfigPaths& config_paths,
                                                  const adapters::storage::DatabaseOpenOptions& options) {
  auto db = DatabaseManager::create(user_data_dir, options);
  if (!db) {
    common::log::write("[bootstrap] ⚠ DatabaseManager 创建失败: {}", db.error());
    return nullptr;
  }
  // Read through the same config_paths as the migrations, so the schema and its migrations come
  // from one configuration folder.
  auto schema = config_paths.read_config("schema.sql");
  if (!schema) {
    common::log::write("[bootstrap] ⚠ 读取 schema.sql 失败: {}", schema.error());
    return nullptr;
  }
  // Called at every start, for a new and an existing database alike.
  if (auto initialised = (*db)->init_schema(*schema); !initialised) {
    common::log::write("[bootstrap] ⚠ schema 初始化失败: {}", initialised.error());
    return nullptr;
  }
  // The manager asks for each migration by name through this callback, which borrows config_paths
  // for the length of the call.
  auto migrated = (*db)->apply_migrations(
      [&config_paths](std::string_view name) { return config_paths.read_config(name); });
  if (!migrated) {
    common::log::write("[bootstrap] ⚠ schema 迁移失败: {}，降级为 JSONL-only 模式", migrated.error());
    return nullptr;
  }
  (*db)->finish_opening();
  // The move hands over the manager held inside the result instead of copying it.
  return std::move(*db);
}

}  // namespace

std::shared_ptr<DatabaseManager> open_database_or_degrade(const std::optional<std::filesystem::path>& user_data_dir,
                                                          const adapters::RuntimeConfigPaths& config_paths,
                                                          const adapters::storage::DatabaseOpenOptions& options) {
  auto db = open_and_migrate(user_data_dir, config_paths, options);
  if (!db) {
    common::log::line("[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行");
  }
  return db;
}

}  // namespace talvoro::app::bootstrap
