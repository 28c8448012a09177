/*
 * Gives a storage test its own copy of the shipped config files, which it may change or delete,
 * and a database built from them. Opening goes through the database manager, then the schema, then
 * the migrations, which get their files through the sandbox's reader. Fixtures bypass the manager
 * and run as SQL straight on the database file.
 */
#include "support/storage_sandbox.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

const std::filesystem::path kShippedConfigs = std::filesystem::path(TALVORO_SOURCE_DIR) / "configs";

}  // namespace

StorageSandbox::StorageSandbox() : configs_(temp_.path() / "configs") {
  std::filesystem::copy(kShippedConfigs, configs_, std::filesystem::copy_options::recursive);
}

adapters::storage::ConfigFileReader StorageSandbox::reader() {
  return [paths = adapters::RuntimeConfigPaths(configs_), read = files_read_](std::string_view name) {
    // The name is noted before the read, so a file that cannot be read is listed too.
    read->emplace_back(name);
    return paths.read_config(name);
  };
}

std::shared_ptr<adapters::storage::DatabaseManager> StorageSandbox::open_database() {
  auto db = adapters::storage::DatabaseManager::create(data_dir(), {.busy_timeout = std::chrono::milliseconds(20)});
  if (!db) {
    // Marks the test failed but does not stop it, so callers must check for null.
    ADD_FAILURE() << db.error();
    return nullptr;
  }
  return *db;
}

std::expected<void, std::string> StorageSandbox::open_and_migrate(
    std::shared_ptr<adapters::storage::DatabaseManager>* out) {
  auto db = open_database();
  if (!db) {
    return std::unexpected(std::string("open failed"));
  }
  // Handed out before the schema runs, so the caller has the database even when a later step
  // fails.
  if (out != nullptr) {
    *out = db;
  }
  return schema_and_migrations(*db);
}

std::expected<void, std::string> StorageSandbox::open_and_migrate_as_a_launch(
    const adapters::storage::DatabaseOpenOptions& options) {
  auto db = adapters::storage::DatabaseManager::create(data_dir(), options);
  if (!db) {
    return std::unexpected(std::move(db.error()));
  }
  return schema_and_migrations(**db);
}

// Each step needs the one before to succeed: a failed schema leaves the migrations unrun, and
// `finish_opening` is reached only after both.
std::expected<void, std::string> StorageSandbox::schema_and_migrations(adapters::storage::DatabaseManager& db) {
  auto schema = read_text_file(configs_ / "schema.sql");
  if (auto initialised = db.init_schema(schema); !initialised) {
    return initialised;
  }
  if (auto migrated = db.apply_migrations(reader()); !migrated) {
    return migrated;
  }
  db.finish_opening();
  return {};
}

void StorageSandbox::load_fixture(const std::string& fixture_name) {
  // SQLite creates a missing file but not its folder.
  std::filesystem::create_directories(db_file().parent_path());
  execute_sql(db_file(), read_text_file(std::filesystem::path(TALVORO_TEST_FIXTURES_DIR) / "storage" / fixture_name));
}

void StorageSandbox::write_config(const std::string& name, const std::string& text) {
  std::ofstream(configs_ / name, std::ios::binary | std::ios::trunc) << text;
}

void StorageSandbox::remove_config(const std::string& name) { std::filesystem::remove(configs_ / name); }

// Undoes an edit and a removal alike, since the copy overwrites what is there.
void StorageSandbox::restore_config(const std::string& name) {
  std::filesystem::copy_file(kShippedConfigs / name, configs_ / name, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace talvoro::testing
