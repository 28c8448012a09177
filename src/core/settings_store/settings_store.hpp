#pragma once

// The key-value settings table as the services see it. The database adapter implements it; the
// services hold it as an optional shared handle and run without one when the database is unavailable.
// Every operation blocks: call it on the blocking pool or the start-up thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoro::core {

struct SettingPair {
  std::string key;
  std::string value;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value text of `key`; none when there is no readable row.
  virtual std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) = 0;

  // Writes one row, the value exactly as given.
  virtual std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) = 0;

  // Writes every pair in list order in one transaction: all of them are stored or none.
  virtual std::expected<void, std::string> upsert_settings_blocking(std::span<const SettingPair> pairs) = 0;
};

}  // namespace talvoro::core
