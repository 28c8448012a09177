/*
 * Reads preference words into their enumeration values through the word tables in the header, and
 * maps a history retention choice to a time span. The parsers share one lookup and differ only in
 * how they treat an unknown word.
 */
#include "core/domain_models/preference_values.hpp"

namespace talvoro::core {

SendActionMode send_action_mode_from_str_or_default(std::string_view text) {
  return common::from_word<SendActionMode>(text).value_or(SendActionMode::Enter);
}

std::optional<SendLongPressAction> send_long_press_action_from_str(std::string_view text) {
  return common::from_word<SendLongPressAction>(text);
}

std::optional<MouseMiddleRole> mouse_middle_role_from_str(std::string_view text) {
  return common::from_word<MouseMiddleRole>(text);
}

std::optional<VoiceTriggerMode> voice_trigger_mode_from_str(std::string_view text) {
  return common::from_word<VoiceTriggerMode>(text);
}

std::optional<HistoryTextRetention> history_text_retention_from_str(std::string_view text) {
  return common::from_word<HistoryTextRetention>(text);
}

std::optional<TranslationTarget> translation_target_from_str(std::string_view text) {
  return common::from_word<TranslationTarget>(text);
}

// Hours convert to seconds without loss: `Days7` is 168 hours, so 604800 seconds. A value without
// its own case also falls through to none, which callers read as never clearing.
std::optional<std::chrono::seconds> retention_period(HistoryTextRetention retention) {
  switch (retention) {
    case HistoryTextRetention::Hour1:
      return std::chrono::hours(1);
    case HistoryTextRetention::Hours24:
      return std::chrono::hours(24);
    case HistoryTextRetention::Days7:
      return std::chrono::hours(24 * 7);
    case HistoryTextRetention::Manual:
      break;
  }
  return std::nullopt;
}

}  // namespace talvoro::core
