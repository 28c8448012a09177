#pragma once

// What a preference key accepts when a page saves it or the start-up patches the cache, checked before
// anything is written: either the change to make (the cache update and the settings rows to write) or
// the refusal with the texts of both callers.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/user_preferences.hpp"
#include "core/settings_store/settings_store.hpp"

namespace talvoro::core {

// Who asks: a save (which also writes the settings rows) or a cache-only patch, which knows every key
// of a save except `region`, `onboarding_completed` and `default_bindings_notice`.
enum class PreferenceWriter { Save, CacheOnly };

struct PreferenceChange {
  std::function<void(UserPreferences&)> apply;
  // The settings rows a save writes, all in one transaction when there are several: the key's own row,
  // plus the translation pair that a `translation_target` stands for.
  std::vector<SettingPair> rows;
};

struct PreferenceRefusal {
  bool unknown_key = false;
  std::string save_error;       // returned by a save
  std::string cache_only_line;  // logged by a cache-only patch
};

// "true" or "false", exactly; else "invalid {key}: {value}".
std::expected<bool, std::string> parse_bool_preference(std::string_view key, std::string_view value);

// Checks `value` for `key`; compatibility of a translation source or destination is judged against the
// pair in `cached`.
std::expected<PreferenceChange, PreferenceRefusal> check_preference(std::string_view key, std::string_view value,
                                                                    const UserPreferences& cached,
                                                                    PreferenceWriter writer);

// The value as log lines may show it: a microphone identifier never appears.
std::string loggable_preference_value(std::string_view key, std::string_view value);

}  // namespace talvoro::core
