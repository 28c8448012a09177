#pragma once

// The user's preferences: one cached `UserPreferences`, mirrored field by field into the settings
// table. Without a settings store (the database could not be opened) the cache alone serves the whole
// run and nothing survives a restart.
//
// Lock order: the cache lock is always taken before the store's connection lock, never the reverse.
// Everything but `current` blocks: run it on the blocking pool or the start-up thread.

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "core/domain_models/user_preferences.hpp"
#include "core/preferences_service/preference_rules.hpp"
#include "core/settings_store/settings_store.hpp"

namespace talvoro::core {

class PreferencesService {
 public:
  // `db` may be null: the mode without a database.
  explicit PreferencesService(std::shared_ptr<SettingsStore> db);

  // A copy of the cache; the defaults when the cache lock is poisoned.
  UserPreferences current() const;

  // Fills the cache from the settings rows once at start-up, logging what each key gave. Never fails.
  void load_initial_blocking();

  // Checks the value, writes its row(s), then updates the cache, all under the cache lock, so that a
  // concurrent save is checked against the result. Unknown keys are refused before anything is written.
  std::expected<void, std::string> save_preference_blocking(std::string_view key, std::string_view value);

  // Stores the translation source and destination together (both rows or neither) and answers the
  // updated preferences.
  std::expected<UserPreferences, std::string> save_translation_preferences_blocking(std::string_view source,
                                                                                    std::string_view destination);

  // Changes the cache only, for values the start-up had to substitute (the hotkeys actually
  // registered); the stored rows keep what the user chose.
  void update_cache_only(std::string_view key, std::string_view value);

 private:
  std::shared_ptr<SettingsStore> db_;
  common::Guarded<UserPreferences, std::shared_mutex> cache_;
};

}  // namespace talvoro::core
