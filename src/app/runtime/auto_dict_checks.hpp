#pragma once

// The local judgements of auto-dictionary learning, before and after the analysis service: whether an
// edited insert is worth asking about, which text of the field to ask with, whether a Return really
// sent the message, and the words the skip and model log lines carry. Pure functions of their texts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro::app::auto_dict {

// The longest field text worth comparing with an insert, in characters.
inline constexpr std::size_t kMaxCurrentChars = 5000;

// Why a candidate is not sent for analysis: "current_empty", "current_too_long", "no_change",
// "len_diff_too_large_before_only", "len_diff_too_large_after_only", "len_diff_too_short_truncated",
// "len_diff_too_large_full_context" or "current_not_related_to_inserted"; none when it passes. The first
// two end the whole candidate loop (they are about the field's text, which every candidate shares).
// `before` and `after` are the texts around the caret when the insert was made.
std::optional<std::string_view> auto_dict_safeguard_check(std::string_view current, std::string_view inserted,
                                                          const std::optional<std::string>& before,
                                                          const std::optional<std::string>& after);

// Whether a skip reason of the safeguard ends the loop rather than only its candidate.
bool safeguard_stops_loop(std::string_view reason);

// The field's text to learn from after a Return: the live read when it has something, else the cached
// snapshot when it has something, with its source word ("live" or "cache"); none when neither has.
std::optional<std::pair<std::string, std::string_view>> pick_send_intent_text(std::optional<std::string> live,
                                                                              std::optional<std::string> cached);

// A Return submitted the message unless the field still holds what it held before (compared without
// white space and case, or containing it). No readable text after the Return counts as submitted.
bool keyboard_send_intent_allows_auto_dict(std::string_view before_send, const std::optional<std::string>& after_send);

// "low" below 0.5, "medium" below 0.75, "high" below 0.9, else "very_high".
std::string_view confidence_bucket(float confidence);

// The class of a failed dictionary write: "term_length_invalid", "db_constraint" or "other".
std::string_view write_error_class(std::string_view error);

}  // namespace talvoro::app::auto_dict
