/*
 * Holds the user's preferences in one locked cache and writes changes through to the settings
 * store when there is one. A save runs in a fixed order: check the value against the cached state,
 * write the rows, then apply the change to the cache, so a failed write leaves the cache as it
 * was. The cache-only path shares the check and the apply but skips the store. Readers get a copy,
 * so what they hold doesn't change under them.
 */
#include "core/preferences_service/preferences_service.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "core/domain_models/translation_languages.hpp"

namespace talvoro::core {

// The cache starts from the defaults, so `current` has an answer even before any stored row is
// loaded.
PreferencesService::PreferencesService(std::shared_ptr<SettingsStore> db)
    : db_(std::move(db)), cache_(UserPreferences::default_preferences()) {}

UserPreferences PreferencesService::current() const {
  auto cache = cache_.read();
  if (!cache) {
    return UserPreferences::default_preferences();
  }
  return **cache;
}

std::expected<void, std::string> PreferencesService::save_preference_blocking(std::string_view key,
                                                                             std::string_view value) {
  // The cache lock is held from the check to the apply: two saves checked against the same old cache
  // could otherwise both pass (a source and a destination each fine with the old pair, not together).
  auto cache = cache_.lock();
  if (!cache) {
    return std::unexpected(fmt::format("缓存锁定失败: {}", cache.error()));
  }
  // The check only produces a change object: rows to write and an `apply` step. The cache is
  // passed in because a value may be acceptable only together with the other cached values.
  auto change = check_preference(key, value, **cache, PreferenceWriter::Save);
  if (!change) {
    if (change.error().unknown_key) {
      common::log::write("[preferences] 未知 key: {}", key);
    }
    return std::unexpected(std::move(change.error().save_error));
  }
  // A one-row change is written from the caller's own key and value. Other changes, such as one
  // with two rows, go to the store in a single batch call.
  if (db_) {
    auto written = change->rows.size() == 1 ? db_->upsert_setting_blocking(key, value)
                                            : db_->upsert_settings_blocking(change->rows);
    // Returning before `apply` keeps the cache from showing a value the store refused.
    if (!written) {
      return written;
    }
  }
  change->apply(**cache);
  // The bindings JSON is replaced by a fixed placeholder in the log; other values go through
  // `loggable_preference_value`.
  const std::string shown = key == "input_bindings" ? "[bindings json]" : loggable_preference_value(key, value);
  common::log::write("[preferences] 已保存: {} = {}", key, shown);
  return {};
}

std::expected<UserPreferences, std::string> PreferencesService::save_translation_preferences_blocking(
    std::string_view source, std::string_view destination) {
  auto checked_source = translation_source_language_from_str(source);
  if (!checked_source) {
    return std::unexpected(fmt::format("invalid translation_source_language: {}", source));
  }
  auto checked_destination = translation_destination_from_str(destination);
  if (!checked_destination) {
    return std::unexpected(fmt::format("invalid translation_destination: {}", destination));
  }
  // The pair is judged on the two arguments alone, not on cached values, so this can run before
  // the cache lock is taken.
  if (!translation_destination_is_compatible_with_source(*checked_destination, *checked_source)) {
    return std::unexpected(
        fmt::format("translation destination {} is incompatible with source {}", destination, source));
  }

  auto cache = cache_.lock();
  if (!cache) {
    return std::unexpected(fmt::format("缓存锁定失败: {}", cache.error()));
  }
  // The cache lock stays held across the write, so no other change lands between row and cache.
  if (db_) {
    const std::vector<SettingPair> rows{{"translation_source_language", *checked_source},
                                        {"translation_destination", *checked_destination}};
    if (auto written = db_->upsert_settings_blocking(rows); !written) {
      return std::unexpected(written.error());
    }
  }
  (*cache)->translation_source_language = std::move(*checked_source);
  (*cache)->translation_destination = std::move(*checked_destination);
  common::log::line("[preferences] 已原子保存翻译源/目标");
  return **cache;
}

void PreferencesService::update_cache_only(std::string_view key, std::string_view value) {
  auto cache = cache_.lock();
  if (!cache) {
    return;
  }
  // The caller gets no result: a refused value is only logged and the cache stays unchanged.
  auto change = check_preference(key, value, **cache, PreferenceWriter::CacheOnly);
  if (!change) {
    common::log::line(change.error().cache_only_line);
    return;
  }
  change->apply(**cache);
  common::log::write("[preferences] 缓存已更新: {} = {}", key, loggable_preference_value(key, value));
}

}  // namespace talvoro::core
