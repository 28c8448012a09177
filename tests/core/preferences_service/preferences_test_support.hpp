#pragma once

// Preferences over a real database in a temp folder, with a store in between that can fail chosen
// reads and the writes, as a broken disk or a locked file would.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/preferences_service/preferences_service.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {

class FailingStore final : public core::SettingsStore {
 public:
  explicit FailingStore(std::shared_ptr<core::SettingsStore> inner) : inner_(std::move(inner)) {}

  std::set<std::string> failing_reads;
  bool failing_writes = false;
  // Called at the start of every write, on the writing thread; lets a test hold a write in progress.
  std::function<void()> before_write;

  std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) override;
  std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) override;
  std::expected<void, std::string> upsert_settings_blocking(std::span<const core::SettingPair> pairs) override;

 private:
  std::shared_ptr<core::SettingsStore> inner_;
};

class PreferencesSandbox : public StorageSandbox {
 public:
  PreferencesSandbox();

  // Stores rows exactly as given, as an earlier run would have left them.
  void store(const std::vector<std::pair<std::string, std::string>>& rows);
  std::vector<std::vector<std::string>> stored_rows();
  std::optional<std::string> stored(const std::string& key);

  // A service over the database, as a new start would create it, loaded.
  std::unique_ptr<core::PreferencesService> started();

  std::shared_ptr<adapters::storage::DatabaseManager> db;
  std::shared_ptr<FailingStore> failing;
};

// The built-in input bindings as the stored JSON text.
std::string default_bindings_json();

}  // namespace talvoro::testing
