/*
 * Compares a field's present text with the text inserted into it and names the first rule that
 * speaks against a match: emptiness and size, then lengths, then shared characters. Other
 * functions choose between live and cached text, judge whether a send emptied or replaced the
 * field, and sort confidences and write errors into named classes. Lengths are counted in
 * characters, not bytes. The returned views point at string literals, so they stay valid after the
 * call.
 */
#include "app/runtime/auto_dict_checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::auto_dict {
namespace {

// How far the field's length may stray from what the insert and its surroundings add up to.
constexpr std::int64_t kLengthSlack = 200;
// Caret texts are read at most this long; one that long may have been cut.
constexpr std::size_t kCaretTextChars = 200;

// Text of white space alone counts as missing here, whereas length_rule asks only whether the
// optional is set.
bool has_text(const std::optional<std::string>& text) { return text && !common::utf8::trim(*text).empty(); }

// Signed, so that a difference of lengths can fall below zero without wrapping.
std::int64_t chars_of(std::string_view text) { return static_cast<std::int64_t>(common::utf8::char_count(text)); }

std::int64_t chars_of_optional(const std::optional<std::string>& text) { return text ? chars_of(*text) : 0; }

// Length of the longest common subsequence, by characters; one row of the table at a time.
std::size_t longest_common_subsequence(std::u32string_view a, std::u32string_view b) {
  // The result is the same either way round; the swap makes the row as long as the shorter text,
  // which bounds the memory.
  if (a.size() < b.size()) {
    std::swap(a, b);
  }
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (const char32_t ca : a) {
    std::size_t diagonal = 0;  // the previous row's value one column to the left
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Until it is overwritten, row[j] is still the previous row's value, while row[j - 1]
      // already belongs to this one. For "abcd" and "abd" the last cell ends at 3.
      row[j] = ca == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Without caret context the field must still visibly be built from the insert.
bool related_to_inserted(std::string_view current, std::string_view inserted) {
  const std::u32string ins = common::utf8::to_code_points(inserted);
  const std::u32string cur = common::utf8::to_code_points(current);
  const std::size_t i = ins.size();
  // An empty insert misses no characters, so without this test it would pass as related to any
  // short field.
  if (i == 0) {
    return false;
  }
  const std::size_t common = longest_common_subsequence(ins, cur);
  // Sixty percent of a longer insert must survive in order: 5 of 7 characters, 6 of 10. The
  // field's own length is not limited in this branch.
  if (i >= 7) {
    return common * 100 >= i * 60;
  }
  // A short insert may lose one or two characters and the field may be at most 6 longer: for 5
  // characters, at least 3 must remain in a field of up to 11.
  const std::size_t allowed_missing = i <= 3 ? 1 : 2;
  return cur.size() <= i + 6 && i - common <= allowed_missing;
}

// The length rules, by which caret texts are known; none when they pass.
std::optional<std::string_view> length_rule(std::int64_t n, std::int64_t i, const std::optional<std::string>& before,
                                            const std::optional<std::string>& after) {
  const std::int64_t b = chars_of_optional(before);
  const std::int64_t a = chars_of_optional(after);
  // With one side unknown the field may be of any greater length, so only a field that is too
  // short fails: with 150 characters before and 100 inserted, fewer than 50.
  if (before && !after) {
    return n + kLengthSlack < i + b ? std::optional<std::string_view>("len_diff_too_large_before_only") : std::nullopt;
  }
  if (after && !before) {
    return n + kLengthSlack < i + a ? std::optional<std::string_view>("len_diff_too_large_after_only") : std::nullopt;
  }
  if (before && after) {
    const auto cap = static_cast<std::int64_t>(kCaretTextChars);
    if (b >= cap || a >= cap) {
      // A cut caret text only bounds the field from below.
      return n + kLengthSlack < b + i + a ? std::optional<std::string_view>("len_diff_too_short_truncated")
                                          : std::nullopt;
    }
    // Both sides are complete here, so the sum binds in both directions: with 20 before, 30
    // inserted and 10 after, a field of 260 passes and 261 fails.
    return std::llabs(n - (b + i + a)) > kLengthSlack
               ? std::optional<std::string_view>("len_diff_too_large_full_context")
               : std::nullopt;
  }
  return std::nullopt;
}

std::string without_white_space_lowered(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Going by code points drops white space that takes several bytes as well.
  for (const char32_t c : common::utf8::to_code_points(text)) {
    if (!common::utf8::is_white_space(c)) {
      common::utf8::append(kept, c);
    }
  }
  return common::unicode::to_lower(kept);
}

}  // namespace

std::optional<std::string_view> auto_dict_safeguard_check(std::string_view current, std::string_view inserted,
                                                          const std::optional<std::string>& before,
                                                          const std::optional<std::string>& after) {
  if (common::utf8::trim(current).empty()) {
    return "current_empty";
  }
  const std::int64_t n = chars_of(current);
  if (n > static_cast<std::int64_t>(kMaxCurrentChars)) {
    return "current_too_long";
  }
  // An exact comparison: a change in white space or case alone already goes on to the later rules.
  if (current == inserted) {
    return "no_change";
  }
  if (auto reason = length_rule(n, chars_of(inserted), before, after)) {
    return reason;
  }
  // Blank caret texts have passed the length rule but place nothing, so they still go on to the
  // comparison with the insert.
  if (has_text(before) || has_text(after)) {
    return std::nullopt;  // the caret context already places the insert in the field
  }
  if (!related_to_inserted(current, inserted)) {
    return "current_not_related_to_inserted";
  }
  return std::nullopt;
}

// Compares by text, so these two words must stay equal to those returned by
// auto_dict_safeguard_check.
bool safeguard_stops_loop(std::string_view reason) { return reason == "current_empty" || reason == "current_too_long"; }

std::optional<std::pair<std::string, std::string_view>> pick_send_intent_text(std::optional<std::string> live,
                                                                              std::optional<std::string> cached) {
  // Trimming serves only the test; the chosen text is handed on with its white space.
  if (has_text(live)) {
    return std::pair<std::string, std::string_view>{std::move(*live), "live"};
  }
  if (has_text(cached)) {
    return std::pair<std::string, std::string_view>{std::move(*cached), "cache"};
  }
  return std::nullopt;
}

bool keyboard_send_intent_allows_auto_dict(std::string_view before_send, const std::optional<std::string>& after_send) {
  // A field that is blank or unreadable after the send does not speak against it.
  if (!has_text(after_send)) {
    return true;
  }
  const std::string before = without_white_space_lowered(before_send);
  const std::string after = without_white_space_lowered(*after_send);
  // The old text still standing inside the new one means no: "Hi there" before and "hithere!"
  // after gives false. A blank `before_send` is found in any text, so it gives false too.
  return before != after && after.find(before) == std::string::npos;
}

std::string_view confidence_bucket(float confidence) {
  // Each bound belongs to the class above it: 0.5 is "medium" and 0.75 is "high".
  if (confidence < 0.5F) {
    return "low";
  }
  if (confidence < 0.75F) {
    return "medium";
  }
  if (confidence < 0.9F) {
    return "high";
  }
  return "very_high";
}

std::string_view write_error_class(std::string_view error) {
  // The searches are case-sensitive and the first match wins, so a text naming both the term
  // length and a constraint is "term_length_invalid".
  if (error.find("term length invalid") != std::string_view::npos) {
    return "term_length_invalid";
  }
  if (error.find("constraint") != std::string_view::npos || error.find("UNIQUE") != std::string_view::npos) {
    return "db_constraint";
  }
  return "other";
}

}  // namespace talvoro::app::auto_dict
