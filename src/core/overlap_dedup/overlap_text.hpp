#pragma once

// Pure text functions that fit a new text to the field text around the caret just before it is pasted.
// None fails or logs. Overlaps are searched in a comparison form in which full-width and ASCII
// punctuation are the same and a run of white space is one space; returned texts are always cut from
// the input text itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro::core::overlap_dedup {

// How many characters of each side take part in an overlap search.
inline constexpr std::size_t kOverlapWindowChars = 100;

// The text without a beginning that repeats the end of `before`; unchanged when what would be left
// adds nothing but white space and punctuation.
std::string trim_overlap(std::string_view before, std::string_view text);

// The text without an ending that repeats the start of `after`; unchanged when what would be left adds
// nothing but white space and punctuation.
std::string trim_tail_overlap(std::string_view text, std::string_view after);

// Drops a doubled connective, drops the sentence-final marks of a text inserted in front of a sentence,
// and joins Chinese appended to Chinese with a full-width comma.
std::string polish_context_boundaries(std::optional<std::string_view> before, std::string_view text,
                                      std::optional<std::string_view> after);

// A short single sentence loses its final "。"; a long Chinese text without final punctuation (and
// nothing after the caret) gets one, replacing a trailing "，", "、" or "：".
std::string polish_terminal_punctuation_for_injection(std::string_view text, bool has_following_text);

// True when the trimmed text ends with 吗, 呢 or 嘛, or contains a question word such as 什么 or 是不是.
bool ends_like_question_without_mark(std::string_view text);

std::string normalize_for_compare(std::string_view text);
std::string_view head_chars(std::string_view text);
std::string_view tail_chars(std::string_view text);

// The longest k ≥ 2 for which the last k characters of `left` are the first k of `right`, else 0.
std::size_t find_overlap_len(std::string_view left, std::string_view right);

// The first character that is not white space, with its byte offset.
std::optional<std::pair<char32_t, std::size_t>> first_non_ws(std::string_view text);
std::optional<char32_t> last_non_ws(std::string_view text);

bool is_boundary_punctuation(char32_t c);

// False for the empty text.
bool is_only_whitespace_or_punctuation(std::string_view text);

}  // namespace talvoro::core::overlap_dedup
