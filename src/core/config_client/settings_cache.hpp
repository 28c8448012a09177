#pragma once

// The two settings-table operations the `/config` poll needs. The start-up binds them to the database;
// without a database (degraded mode) there is no cache at all.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

class SettingsCache {
 public:
  virtual ~SettingsCache() = default;
  // The stored value, none when the key has no row; an error text when the read failed.
  virtual std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) = 0;
  virtual std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) = 0;
};

}  // namespace talvoro::core
