#pragma once

// Shared set-up of the tests that use a real database: a temp data folder, a copy of the shipped configuration folder
// that a test may break, and the database opened in it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/storage/database_manager.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {

class StorageSandbox {
 public:
  StorageSandbox();

  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path db_file() const { return data_dir() / "dictavo" / "app.db"; }
  const std::filesystem::path& configs() const { return configs_; }

  // Reads from the copied configuration folder and counts the reads.
  adapters::storage::ConfigFileReader reader();
  const std::vector<std::string>& files_read() const { return *files_read_; }

  // Opens the database with a short busy timeout.
  std::shared_ptr<adapters::storage::DatabaseManager> open_database();
  // Opens, runs the base schema and the migrations; returns the migration outcome.
  std::expected<void, std::string> open_and_migrate(std::shared_ptr<adapters::storage::DatabaseManager>* out = nullptr);
  // The same as a launch of the program does it, with the program's busy timeout (or `options`); the
  // error is the text of the step that failed, the open's included.
  std::expected<void, std::string> open_and_migrate_as_a_launch(
      const adapters::storage::DatabaseOpenOptions& options = {});

  void load_fixture(const std::string& fixture_name);
  void write_config(const std::string& name, const std::string& text);
  void remove_config(const std::string& name);
  void restore_config(const std::string& name);

 private:
  std::expected<void, std::string> schema_and_migrations(adapters::storage::DatabaseManager& db);

  TempDir temp_;
  std::filesystem::path configs_;
  std::shared_ptr<std::vector<std::string>> files_read_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace talvoro::testing
