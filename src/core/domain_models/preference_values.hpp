#pragma once

// The value enumerations of the user preferences. Each travels as its wire word (settings table and
// JSON); log lines print the variant name.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The key the send action presses after an insert.
enum class SendActionMode : std::uint8_t { Enter = 0, CtrlEnter = 1, Disabled = 2 };

// What a long press of the send key does.
enum class SendLongPressAction : std::uint8_t { Disabled = 0, OpenCodeReviewPanel = 1 };

// Whether the middle mouse button is a gesture button or a dictation trigger.
enum class MouseMiddleRole : std::uint8_t { Gesture = 0, Dictation = 1 };

// Whether the speak trigger records while held or starts and stops on successive presses.
enum class VoiceTriggerMode : std::uint8_t { Hold = 0, Toggle = 1 };

// How long the full text of a history row stays stored.
enum class HistoryTextRetention : std::uint8_t { Hour1 = 0, Hours24 = 1, Days7 = 2, Manual = 3 };

// The legacy fixed translation pair; the source/destination pair is what translations use.
enum class TranslationTarget : std::uint8_t {
  ZhToEn = 0,
  ZhToBeijing = 1,
  ZhToSichuan = 2,
  ZhToCantoneseLight = 3,
  ZhToWuhan = 4,
  ZhToJa = 5,
  ZhToKo = 6,
  ZhToEs = 7,
  EnToZh = 8,
  JaToZh = 9,
};

// The keyboard scheme of the Windows build; kept in the record, never parsed on this platform.
enum class WindowsKeyboardScheme : std::uint8_t { Right = 0, Left = 1 };

// Exact, case-sensitive word match, no trimming; anything else is `Enter`.
SendActionMode send_action_mode_from_str_or_default(std::string_view text);

// Exact, case-sensitive word match, no trimming; anything else is none.
std::optional<SendLongPressAction> send_long_press_action_from_str(std::string_view text);
std::optional<MouseMiddleRole> mouse_middle_role_from_str(std::string_view text);
std::optional<VoiceTriggerMode> voice_trigger_mode_from_str(std::string_view text);
std::optional<HistoryTextRetention> history_text_retention_from_str(std::string_view text);
std::optional<TranslationTarget> translation_target_from_str(std::string_view text);

// How long a stored history text is kept; none for `Manual`, which never clears automatically.
std::optional<std::chrono::seconds> retention_period(HistoryTextRetention retention);

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::SendActionMode> {
  static constexpr std::array<std::string_view, 3> words{"enter", "ctrl_enter", "disabled"};
  static constexpr std::array<std::string_view, 3> names{"Enter", "CtrlEnter", "Disabled"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::SendLongPressAction> {
  static constexpr std::array<std::string_view, 2> words{"disabled", "open_code_review_panel"};
  static constexpr std::array<std::string_view, 2> names{"Disabled", "OpenCodeReviewPanel"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::MouseMiddleRole> {
  static constexpr std::array<std::string_view, 2> words{"gesture", "dictation"};
  static constexpr std::array<std::string_view, 2> names{"Gesture", "Dictation"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::VoiceTriggerMode> {
  static constexpr std::array<std::string_view, 2> words{"hold", "toggle"};
  static constexpr std::array<std::string_view, 2> names{"Hold", "Toggle"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::HistoryTextRetention> {
  static constexpr std::array<std::string_view, 4> words{"1h", "24h", "7d", "manual"};
  static constexpr std::array<std::string_view, 4> names{"Hour1", "Hours24", "Days7", "Manual"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::TranslationTarget> {
  static constexpr std::array<std::string_view, 10> words{
      "zh_to_en", "zh_to_beijing", "zh_to_sichuan", "zh_to_cantonese_light", "zh_to_wuhan",
      "zh_to_ja", "zh_to_ko",      "zh_to_es",      "en_to_zh",              "ja_to_zh"};
  static constexpr std::array<std::string_view, 10> names{
      "ZhToEn", "ZhToBeijing", "ZhToSichuan", "ZhToCantoneseLight", "ZhToWuhan",
      "ZhToJa", "ZhToKo",      "ZhToEs",      "EnToZh",             "JaToZh"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::WindowsKeyboardScheme> {
  static constexpr std::array<std::string_view, 2> words{"right", "left"};
  static constexpr std::array<std::string_view, 2> names{"Right", "Left"};
};
