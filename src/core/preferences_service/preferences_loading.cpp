// The start-up load of the preferences: every key read one by one, each giving its value or keeping
// its default, with one log line per key so that a bad row can be told from a missing one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "core/domain_models/translation_languages.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "core/preferences_service/preferences_service.hpp"

namespace talvoro::core {
namespace {

// What the rules fill in while the keys are read. It starts from the defaults, so a rule that
// returns early, a missing row and a failed read all leave the default in place without further
// work.
struct LoadState {
  UserPreferences loaded = UserPreferences::default_preferences();
  // Both halves wait here as raw text, unchecked, until `resolve_translation_pair` can judge them
  // together.
  std::optional<std::string> stored_source;
  std::optional<std::string> stored_destination;
  // Set just when the read succeeded and found no row. A failed read or a row that does not parse
  // leaves it false.
  bool input_bindings_row_absent = false;
};

// Declared ahead because the rule type takes a `LoadKey` while `LoadKey` itself holds a rule.
struct LoadKey;
using LoadRule = void (*)(LoadState&, const LoadKey&, std::string_view stored);

struct LoadKey {
  std::string_view key;
  LoadRule rule;
  std::string_view not_set_line;  // empty: an unset key logs nothing
  bool english_lines;
};

const UserPreferences& defaults() {
  static const UserPreferences instance = UserPreferences::default_preferences();
  return instance;
}

// `shown` is passed apart from the stored text so that a rule can log something else, such as the
// parsed word or a mask for the microphone.
void log_loaded(const LoadKey& entry, std::string_view shown) {
  if (entry.english_lines) {
    common::log::write("[preferences] loaded {} = {}", entry.key, shown);
  } else {
    common::log::write("[preferences] 加载 {} = {}", entry.key, shown);
  }
}

void log_read_failure(const LoadKey& entry, std::string_view error) {
  if (entry.english_lines) {
    common::log::write("[preferences] failed to read {}: {}", entry.key, error);
  } else {
    common::log::write("[preferences] 读取 {} 失败: {}", entry.key, error);
  }
}

// Older versions stored values JSON-quoted; those load as well.
std::string_view strip_quotes(std::string_view text) {
  // Removes every quote at either end, not one pair: `"toggle"` gives toggle, and a text of
  // nothing but quotes gives the empty text. Quotes further inside stay. The result points into
  // the stored string, so that string must outlive the rule call.
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Any word outside the enumeration keeps the default; the line shows what was taken.
template <typename E, E UserPreferences::*Field>
void load_word(LoadState& state, const LoadKey& entry, std::string_view stored) {
  const E value = common::from_word<E>(stored).value_or(defaults().*Field);
  state.loaded.*Field = value;
  log_loaded(entry, common::variant_name(value));
}

template <std::string UserPreferences::*Field>
void load_text(LoadState& state, const LoadKey& entry, std::string_view stored) {
  // An empty row counts as unset: the default stays and nothing is logged, not even the key's "not
  // set" line, which is for a missing row.
  if (stored.empty()) {
    return;
  }
  state.loaded.*Field = std::string(stored);
  log_loaded(entry, stored);
}

template <bool UserPreferences::*Field>
void load_flag(LoadState& state, const LoadKey& entry, std::string_view stored) {
  // A value other than "true" or "false" leaves the default and logs the parser's message, so a
  // stored "1" gives "[preferences] invalid {key}: 1".
  auto flag = parse_bool_preference(entry.key, stored);
  if (!flag) {
    common::log::write("[preferences] {}", flag.error());
    return;
  }
  state.loaded.*Field = *flag;
  log_loaded(entry, *flag ? "true" : "false");
}

// The identifier goes into the record but not into the log. An empty row is what a save writes
// when the choice is cleared, and it leaves the default.
void load_mic_device(LoadState& state, const LoadKey& entry, std::string_view stored) {
  if (stored.empty()) {
    return;
  }
  state.loaded.mic_device_id = std::string(stored);
  log_loaded(entry, "[redacted]");
}

void load_input_bindings(LoadState& state, const LoadKey&, std::string_view stored) {
  // Bindings are taken whole or not at all: if parsing or validation fails, the default set stays,
  // with no attempt to keep the valid entries.
  auto bindings = parse_input_bindings(stored);
  if (!bindings) {
    common::log::write("[preferences] input_bindings 解析失败: {}，回落默认键位", bindings.error());
    return;
  }
  if (auto valid = bindings->validate(); !valid) {
    common::log::write("[preferences] input_bindings 校验失败 {}，回落默认键位", debug_text(valid.error()));
    return;
  }
  // The count is read before the next statement moves the bindings away.
  common::log::write("[preferences] loaded input_bindings ({} bindings)", bindings->bindings.size());
  state.loaded.input_bindings = std::move(*bindings);
}

// Neither checked nor logged here: a half means nothing until the other half and the fixed target
// are known.
void load_translation_source(LoadState& state, const LoadKey&, std::string_view stored) {
  state.stored_source = std::string(stored);
}

void load_translation_destination(LoadState& state, const LoadKey&, std::string_view stored) {
  state.stored_destination = std::string(stored);
}

// A stored pair counts only when both halves are valid and fit together; otherwise the pair of the
// loaded fixed target stands.
void resolve_translation_pair(LoadState& state) {
  const auto source = state.stored_source ? translation_source_language_from_str(*state.stored_source) : std::nullopt;
  const auto destination =
      state.stored_destination ? translation_destination_from_str(*state.stored_destination) : std::nullopt;
  // The two presence tests come first because the compatibility call dereferences both halves.
  // With just a destination row stored, `source` is empty and the pair comes from the target; a
  // valid pair that fits together wins over the target, even when it differs from it.
  TranslationPair pair = source && destination && translation_destination_is_compatible_with_source(*destination, *source)
                             ? TranslationPair{*source, *destination}
                             : to_translation_preferences(state.loaded.translation_target);
  state.loaded.translation_source_language = std::move(pair.source_language);
  state.loaded.translation_destination = std::move(pair.destination);
  common::log::write("[preferences] translation pair source={} destination={}",
                     state.loaded.translation_source_language, state.loaded.translation_destination);
}

// Keys are read in this order, and one part of it matters: `translation_target` and
// `translation_source_language` must come before `translation_destination`, whose turn triggers
// the resolving of the pair. The size must match the number of entries, as a leftover slot would
// have a null rule. Keys with an empty third column stay silent when unset: the pair gets a joint
// line later, and the notice is decided after the loop.
constexpr std::array<LoadKey, 25> kLoadKeys{{
    {"style_preference", &load_word<StyleId, &UserPreferences::style_preference>,
     "[preferences] style_preference 未设置，使用默认值", false},
    {"length_hint", &load_word<LengthHint, &UserPreferences::length_hint>,
     "[preferences] length_hint 未设置，使用默认值", false},
    {"hotkey_main", &load_text<&UserPreferences::hotkey_main>, "[preferences] hotkey_main 未设置，使用默认值", false},
    {"hotkey_send", &load_text<&UserPreferences::hotkey_send>, "[preferences] hotkey_send 未设置，使用默认值", false},
    {"hotkey_undo", &load_text<&UserPreferences::hotkey_undo>, "[preferences] hotkey_undo 未设置，使用默认值", false},
    {"mic_device_id", &load_mic_device, "[preferences] mic_device_id 未设置，使用系统默认", false},
    {"send_action_mode", &load_word<SendActionMode, &UserPreferences::send_action_mode>,
     "[preferences] send_action_mode 未设置，使用默认值", false},
    {"send_long_press_action", &load_word<SendLongPressAction, &UserPreferences::send_long_press_action>,
     "[preferences] send_long_press_action not set, using default", true},
    {"mouse_buttons_enabled", &load_flag<&UserPreferences::mouse_buttons_enabled>,
     "[preferences] mouse_buttons_enabled 未设置，使用默认值", false},
    {"external_hardware_enabled", &load_flag<&UserPreferences::external_hardware_enabled>,
     "[preferences] external_hardware_enabled 未设置，使用默认值", false},
    {"translation_target", &load_word<TranslationTarget, &UserPreferences::translation_target>,
     "[preferences] translation_target 未设置，使用默认值", false},
    {"translation_source_language", &load_translation_source, "", false},
    {"translation_destination", &load_translation_destination, "", false},
    {"send_on_completion", &load_flag<&UserPreferences::send_on_completion>,
     "[preferences] send_on_completion 未设置，使用默认值（关闭）", false},
    {"save_history_text_enabled", &load_flag<&UserPreferences::save_history_text_enabled>,
     "[preferences] save_history_text_enabled 未设置，使用默认值（关闭）", false},
    {"history_text_retention", &load_word<HistoryTextRetention, &UserPreferences::history_text_retention>,
     "[preferences] history_text_retention 未设置，使用默认值（24h）", false},
    {"mute_during_recording_enabled", &load_flag<&UserPreferences::mute_during_recording_enabled>,
     "[preferences] mute_during_recording_enabled 未设置，使用默认值（关闭）", false},
    {"agent_takeover_active", &load_flag<&UserPreferences::agent_takeover_active>,
     "[preferences] agent_takeover_active 未设置，使用默认值（开启）", false},
    {"locale", &load_text<&UserPreferences::locale>, "[preferences] locale 未设置，跟随系统语言", false},
    {"region", &load_text<&UserPreferences::region>, "[preferences] region 未设置（有效区恒=构建区）", false},
    {"onboarding_completed", &load_flag<&UserPreferences::onboarding_completed>,
     "[preferences] onboarding_completed 未设置，默认 false", false},
    {"voice_trigger_mode", &load_word<VoiceTriggerMode, &UserPreferences::voice_trigger_mode>,
     "[preferences] voice_trigger_mode not set, using default (toggle)", true},
    {"mouse_middle_role", &load_word<MouseMiddleRole, &UserPreferences::mouse_middle_role>,
     "[preferences] mouse_middle_role not set, using default (gesture)", true},
    {"input_bindings", &load_input_bindings, "[preferences] input_bindings 未设置，使用默认键位", false},
    {"default_bindings_notice", &load_text<&UserPreferences::default_bindings_notice>, "", false},
}};

}  // namespace

// Gathers everything in a local state and replaces the cache in one assignment at the end, so a
// reader that takes the cache lock does not see a half-loaded record. Without a database it
// returns early and leaves the cache as it was.
void PreferencesService::load_initial_blocking() {
  if (!db_) {
    common::log::line("[preferences] 无 DB，使用默认偏好");
    return;
  }
  LoadState state;
  for (const LoadKey& entry : kLoadKeys) {
    // Two layers: the outer one is empty when the read failed, the inner one when the read worked
    // but there is no such row. A failure is logged and the loop goes on, so one bad key does not
    // stop the others.
    auto stored = db_->get_setting_blocking(entry.key);
    if (!stored) {
      log_read_failure(entry, stored.error());
    } else if (!*stored) {
      if (!entry.not_set_line.empty()) {
        common::log::line(entry.not_set_line);
      }
      if (entry.key == "input_bindings") {
        state.input_bindings_row_absent = true;
      }
    } else {
      entry.rule(state, entry, strip_quotes(**stored));
    }
    // Stands outside the branches above so that it runs whether the destination row was found,
    // missing or unreadable. Inside the last branch, a user with a fixed target but no pair rows
    // would keep the default pair instead of the target's.
    if (entry.key == "translation_destination") {
      resolve_translation_pair(state);
    }
  }

  // Whether to tell a user who finished onboarding before bindings existed that the defaults now
  // apply; decided once, on the first start that finds no decision stored.
  if (state.loaded.default_bindings_notice.empty()) {
    // Both conditions are needed for "pending": onboarding done and no bindings row. A new user,
    // with onboarding still false, gets "skipped", as does one who already has a bindings row.
    const std::string notice =
        state.loaded.onboarding_completed && state.input_bindings_row_absent ? "pending" : "skipped";
    // The loaded record takes the decision only after the row is written. If the write fails, the
    // notice stays empty in memory too, so it does not claim a decision that the next start would
    // not find.
    if (auto written = db_->upsert_setting_blocking("default_bindings_notice", notice); written) {
      state.loaded.default_bindings_notice = notice;
      common::log::write("[preferences] 默认键位迁移评估 → default_bindings_notice = {}", notice);
    } else {
      common::log::write("[preferences] 写入 default_bindings_notice 失败: {}（下次启动重评估）", written.error());
    }
  }

  // Locked only now, after the last database call, so that slow reads do not keep other users of
  // the cache waiting.
  auto cache = cache_.lock();
  if (!cache) {
    return;  // the cache keeps what it had; a poisoned lock holds nothing trustworthy to merge into
  }
  **cache = std::move(state.loaded);
}

}  // namespace talvoro::core
