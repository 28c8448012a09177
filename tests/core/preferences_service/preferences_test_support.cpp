#include "preferences_test_support.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

std::unexpected<std::string> disk_error() { return std::unexpected(std::string("disk I/O error")); }

}  // namespace

std::expected<std::optional<std::string>, std::string> FailingStore::get_setting_blocking(std::string_view key) {
  if (failing_reads.contains(std::string(key))) {
    return disk_error();
  }
  return inner_->get_setting_blocking(key);
}

std::expected<void, std::string> FailingStore::upsert_setting_blocking(std::string_view key, std::string_view value) {
  if (before_write) {
    before_write();
  }
  if (failing_writes) {
    return disk_error();
  }
  return inner_->upsert_setting_blocking(key, value);
}

std::expected<void, std::string> FailingStore::upsert_settings_blocking(std::span<const core::SettingPair> pairs) {
  if (before_write) {
    before_write();
  }
  if (failing_writes) {
    return disk_error();
  }
  return inner_->upsert_settings_blocking(pairs);
}

PreferencesSandbox::PreferencesSandbox() {
  if (!open_and_migrate(&db)) {
    ADD_FAILURE() << "database did not open";
  }
  failing = std::make_shared<FailingStore>(db);
}

void PreferencesSandbox::store(const std::vector<std::pair<std::string, std::string>>& rows) {
  for (const auto& [key, value] : rows) {
    if (auto written = db->upsert_setting_blocking(key, value); !written) {
      ADD_FAILURE() << written.error();
    }
  }
}

std::vector<std::vector<std::string>> PreferencesSandbox::stored_rows() {
  return query_rows(db_file(), "SELECT key, value_json FROM settings ORDER BY key");
}

std::optional<std::string> PreferencesSandbox::stored(const std::string& key) {
  auto value = db->get_setting_blocking(key);
  if (!value) {
    ADD_FAILURE() << value.error();
    return std::nullopt;
  }
  return *value;
}

std::unique_ptr<core::PreferencesService> PreferencesSandbox::started() {
  auto service = std::make_unique<core::PreferencesService>(db);
  service->load_initial_blocking();
  return service;
}

std::string default_bindings_json() { return common::json::dump(core::to_json(core::default_input_bindings())); }

}  // namespace talvoro::testing
