/*
 * Removes text that repeats what already stands around the caret and adjusts the joints and the
 * final punctuation. The two trim functions bring both sides into a comparison form of code
 * points, look for the longest overlap within a window of characters, and map its length back to a
 * byte offset in the original text. That mapping holds only while the comparison form and the two
 * offset functions count positions alike. The polish functions work on the original text directly.
 * No function keeps state, and each returns the text as given when its rule does not apply.
 */
#include "core/overlap_dedup/overlap_text.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace talvoro::core::overlap_dedup {
namespace {

namespace utf8 = common::utf8;

// Sentences and clauses of more characters than this are left with their final marks as written.
constexpr std::size_t kShortSentenceChars = 23;

// One-character joining words; `polish_context_boundaries` drops one at the start of the text when
// it is doubled or already stands before the caret.
constexpr std::array<char32_t, 6> kConnectives = {U'与', U'但', U'和', U'并', U'或', U'而'};
// These count only as the last character of the text, while the question words below count
// anywhere in it.
constexpr std::array<char32_t, 3> kQuestionParticles = {U'吗', U'呢', U'嘛'};
constexpr std::array<std::string_view, 16> kQuestionWords = {
    "什么", "怎么", "怎样", "为什么", "哪里", "哪儿", "多少", "几点",
    "是不是", "能不能", "要不要", "有没有", "会不会", "需不需要", "对不对", "行不行"};

template <std::size_t N>
bool is_one_of(char32_t c, const std::array<char32_t, N>& set) {
  return std::ranges::find(set, c) != set.end();
}

// Covers the basic block and Extension A only; kana, Hangul and the later extensions are not
// ideographs here.
bool is_cjk_ideograph(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

bool is_ws_or_punctuation(char32_t c) { return utf8::is_white_space(c) || is_boundary_punctuation(c); }

// Maps full-width marks to ASCII so that "你好，" equals "你好,". Each character must give exactly one
// character, or overlap lengths would no longer match positions in the original. Letters are left
// alone, so case still matters.
char32_t compare_form(char32_t c) {
  switch (c) {
    case U'！': return U'!';
    case U'（': return U'(';
    case U'）': return U')';
    case U'，': case U'、': return U',';
    case U'：': return U':';
    case U'；': return U';';
    case U'？': return U'?';
    case U'。': return U'.';
    case U'【': return U'[';
    case U'】': return U']';
    case U'‘': case U'’': return U'\'';
    case U'“': case U'”': return U'"';
    default: return c;
  }
}

// Trims the ends and turns each inner run of white space into one space: "  a \t b，" becomes "a
// b,". Any change to this counting must also be made in `offset_after_positions` and
// `offset_before_last_positions`.
std::u32string comparison_form(std::string_view text) {
  std::u32string out;
  bool in_space = false;
  for (char32_t c : utf8::CodePoints(utf8::trim(text))) {
    if (utf8::is_white_space(c)) {
      if (!in_space) {
        out.push_back(U' ');
      }
      in_space = true;
      continue;
    }
    in_space = false;
    out.push_back(compare_form(c));
  }
  return out;
}

std::u32string_view first_chars(std::u32string_view chars) { return chars.substr(0, kOverlapWindowChars); }

std::u32string_view last_chars(std::u32string_view chars) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the window.
  return chars.size() <= kOverlapWindowChars ? chars : chars.substr(chars.size() - kOverlapWindowChars);
}

// Tries the longest length first, so the first hit is the greatest overlap. For "我们今天" and "今天去",
// 3 fails and 2 matches "今天". A single shared character is too weak a sign and gives 0, as does an
// empty side.
std::size_t overlap_len(std::u32string_view left, std::u32string_view right) {
  for (std::size_t k = std::min(left.size(), right.size()); k >= 2; --k) {
    if (left.substr(left.size() - k) == right.substr(0, k)) {
      return k;
    }
  }
  return 0;
}

std::u32string_view strip_ws_punct_end(std::u32string_view chars) {
  while (!chars.empty() && is_ws_or_punctuation(chars.back())) {
    chars.remove_suffix(1);
  }
  return chars;
}

std::u32string_view strip_ws_punct_start(std::u32string_view chars) {
  while (!chars.empty() && is_ws_or_punctuation(chars.front())) {
    chars.remove_prefix(1);
  }
  return chars;
}

std::string_view strip_ws_punct_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto decoded = utf8::decode_at(text, offset);
    if (!is_ws_or_punctuation(decoded.code_point)) {
      break;
    }
    offset += decoded.length;
  }
  return text.substr(offset);
}

// Characters vary in byte length, so this walks forward and remembers where the last character
// worth keeping ended. A text of marks alone leaves `end` at 0 and gives an empty view.
std::string_view strip_ws_punct_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = utf8::decode_at(text, offset);
    offset += decoded.length;
    if (!is_ws_or_punctuation(decoded.code_point)) {
      end = offset;
    }
  }
  return text.substr(0, end);
}

// Byte offset just after the first `positions` comparison positions of the text: leading white space
// does not count, a character counts one, a run of white space inside the text counts one.
std::size_t offset_after_positions(std::string_view text, std::size_t positions) {
  // For " a  b" and two positions the walk starts at byte 1, passes "a", then takes both spaces as
  // one position and returns 4, the start of "b".
  std::size_t offset = text.size() - utf8::trim_start(text).size();
  for (std::size_t counted = 0; counted < positions && offset < text.size(); ++counted) {
    const auto decoded = utf8::decode_at(text, offset);
    offset += decoded.length;
    if (utf8::is_white_space(decoded.code_point)) {
      while (offset < text.size()) {
        const auto next = utf8::decode_at(text, offset);
        if (!utf8::is_white_space(next.code_point)) {
          break;
        }
        offset += next.length;
      }
    }
  }
  return offset;
}

// Byte offset where the last `positions` comparison positions of the text begin, counted the same way
// from the end.
std::size_t offset_before_last_positions(std::string_view text, std::size_t positions) {
  // Character starts, so that the walk backwards never lands inside a character.
  std::vector<std::size_t> starts;
  // Runs parallel to `starts`: entry i says whether the character beginning at `starts[i]` is
  // white space.
  std::vector<bool> spaces;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = utf8::decode_at(text, offset);
    starts.push_back(offset);
    spaces.push_back(utf8::is_white_space(decoded.code_point));
    offset += decoded.length;
  }
  std::size_t i = starts.size();
  // White space at the end is passed over uncounted, because the comparison form was trimmed.
  while (i > 0 && spaces[i - 1]) {
    --i;
  }
  for (std::size_t counted = 0; counted < positions && i > 0; ++counted) {
    --i;
    // A run met backwards is one position, so move to its first space. For "a  b " and two
    // positions the walk takes "b", then both spaces, and returns 1, keeping "a".
    if (spaces[i]) {
      while (i > 0 && spaces[i - 1]) {
        --i;
      }
    }
  }
  return i < starts.size() ? starts[i] : text.size();
}

// The empty case needs its own test because `is_only_whitespace_or_punctuation` answers false for
// an empty text.
bool is_blank_or_marks(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  return trimmed.empty() || is_only_whitespace_or_punctuation(trimmed);
}

std::optional<char32_t> last_char(std::string_view text) {
  std::optional<char32_t> last;
  for (char32_t c : utf8::CodePoints(text)) {
    last = c;
  }
  return last;
}

// Finds the start of the last character by walking the whole text, since cutting one byte would
// split a multi-byte character. An empty text stays empty.
std::string_view without_last_char(std::string_view text) {
  std::size_t last_start = 0;
  for (auto it = utf8::CodePoints(text).begin(); it != utf8::CodePoints(text).end(); ++it) {
    last_start = it.offset();
  }
  return text.substr(0, last_start);
}

bool contains_any(std::string_view text, std::u32string_view marks) {
  return std::ranges::any_of(utf8::CodePoints(text),
                             [marks](char32_t c) { return marks.find(c) != std::u32string_view::npos; });
}

}  // namespace

bool is_boundary_punctuation(char32_t c) {
  // The four ASCII ranges of marks, which leave out the space, the digits and the letters between
  // them.
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E)) {
    return true;
  }
  switch (c) {
    case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
    case U'、': case U'。': case U'《': case U'》': case U'【': case U'】':
    case U'‘': case U'’': case U'“': case U'”': case U'…':
      return true;
    default:
      return false;
  }
}

bool is_only_whitespace_or_punctuation(std::string_view text) {
  // `all_of` over nothing is true, hence the separate test for an empty text.
  return !text.empty() && std::ranges::all_of(utf8::CodePoints(text), is_ws_or_punctuation);
}

std::string normalize_for_compare(std::string_view text) { return utf8::from_code_points(comparison_form(text)); }

std::string_view head_chars(std::string_view text) { return utf8::take_chars(text, kOverlapWindowChars); }

// Counts in characters and then converts to a byte offset, so the cut falls on a character
// boundary.
std::string_view tail_chars(std::string_view text) {
  const std::size_t chars = utf8::char_count(text);
  return chars <= kOverlapWindowChars ? text
                                      : text.substr(utf8::byte_offset_of_char(text, chars - kOverlapWindowChars));
}

// Compares the texts exactly as given; a caller that wants "，" to equal "," must normalize both
// first. The result counts characters, not bytes, and is 0 or at least 2.
std::size_t find_overlap_len(std::string_view left, std::string_view right) {
  return overlap_len(utf8::to_code_points(left), utf8::to_code_points(right));
}

// The second value is the byte offset of the character in `text`.
std::optional<std::pair<char32_t, std::size_t>> first_non_ws(std::string_view text) {
  for (auto it = utf8::CodePoints(text).begin(); it != utf8::CodePoints(text).end(); ++it) {
    if (!utf8::is_white_space(*it)) {
      return std::pair{*it, it.offset()};
    }
  }
  return std::nullopt;
}

std::optional<char32_t> last_non_ws(std::string_view text) { return last_char(utf8::trim_end(text)); }

// With "我们今天" before the caret, "今天去北京" overlaps by 2 and becomes "去北京".
std::string trim_overlap(std::string_view before, std::string_view text) {
  if (before.empty() || text.empty()) {
    return std::string(text);
  }
  const std::u32string before_form = comparison_form(before);
  const std::u32string text_form = comparison_form(text);
  const std::u32string_view tail = last_chars(before_form);
  const std::u32string_view head = first_chars(text_form);
  std::size_t k = overlap_len(tail, head);
  if (k < 2) {
    // A second try without the closing marks of the field: "今天。" does not match the start of
    // "今天去", but "今天" does.
    k = overlap_len(strip_ws_punct_end(tail), head);
    if (k < 2) {
      return std::string(text);
    }
  }
  // `k` counts comparison positions, so it must be converted before it can cut the original bytes.
  std::string_view rest = text.substr(offset_after_positions(text, k));
  // With "今天。" before the caret, "今天，去" first leaves "，去"; its comma would follow the full stop,
  // so it goes too and "去" remains.
  const std::optional<char32_t> before_ends_with = last_non_ws(before);
  if (before_ends_with && is_boundary_punctuation(*before_ends_with)) {
    rest = strip_ws_punct_start(rest);  // the field's own mark already ends the clause
  }
  if (is_blank_or_marks(rest)) {
    return std::string(text);  // everything repeated what is there: insert as spoken rather than nothing
  }
  return std::string(rest);
}

std::string trim_tail_overlap(std::string_view text, std::string_view after) {
  if (after.empty() || text.empty()) {
    return std::string(text);
  }
  const std::u32string text_form = comparison_form(text);
  const std::u32string after_form = comparison_form(after);
  const std::u32string_view tail = last_chars(text_form);
  const std::u32string_view head = first_chars(after_form);
  std::string_view counted = text;
  std::size_t k = overlap_len(tail, head);
  if (k < 2) {
    // Here both sides of the joint are stripped, so marks ending the text or opening the following
    // text cannot hide a repeat.
    k = overlap_len(strip_ws_punct_end(tail), strip_ws_punct_start(head));
    if (k < 2) {
      return std::string(text);
    }
    // The match was found without the closing marks, so the positions must be counted without
    // them. For "去北京。" before "北京很大", counting back 2 from "去北京" keeps "去"; counting from the full
    // text would keep "去北".
    counted = strip_ws_punct_end(text);
    if (counted.empty()) {
      return std::string(text);
    }
  }
  // `counted` begins where `text` begins, so an offset in one is valid in the other.
  const std::string_view kept = text.substr(0, offset_before_last_positions(counted, k));
  if (is_blank_or_marks(kept)) {
    return std::string(text);
  }
  return std::string(kept);
}

// The leading connective is handled first, since later steps look at what is left. After that, a
// given `after`, even an empty one, leads only to the check of the ending; the joining comma is
// considered only when `after` is absent.
std::string polish_context_boundaries(std::optional<std::string_view> before, std::string_view text,
                                      std::optional<std::string_view> after) {
  if (utf8::trim(text).empty()) {
    return std::string(text);
  }
  std::string_view polished = text;
  if (const auto first = first_non_ws(text); first && is_one_of(first->first, kConnectives)) {
    const auto [c1, at] = *first;
    const std::size_t after_c1 = at + utf8::decode_at(text, at).length;
    // The bound is tested before decoding, as the connective may be the last character. "和和他"
    // becomes "和他"; with "我和" before the caret, "和他" becomes "他".
    const bool doubled = after_c1 < text.size() && utf8::decode_at(text, after_c1).code_point == c1;
    const bool repeats_before = before && last_non_ws(*before) == c1;
    if (doubled || repeats_before) {
      polished = text.substr(after_c1);
    }
  }

  if (after) {
    const auto after_first = first_non_ws(*after);
    // Following text counts as a sentence when its first visible character is an ideograph or a
    // sentence mark. Before a Latin letter, a digit or a comma the ending stays as it is.
    const bool before_a_sentence =
        after_first && !utf8::trim(polished).empty() &&
        (is_cjk_ideograph(after_first->first) ||
         std::u32string_view(U"!.;?…。！；？").find(after_first->first) != std::u32string_view::npos);
    if (before_a_sentence) {
      std::string_view body = utf8::trim_end(polished);
      const std::u32string_view sentence_ends = U"。？！!?…";
      bool stripped = false;
      // Takes off a whole series such as "？！", one mark per round. The ASCII full stop is not in
      // the set and ends the loop.
      while (const auto last = last_char(body)) {
        if (sentence_ends.find(*last) == std::u32string_view::npos) {
          break;
        }
        body = without_last_char(body);
        stripped = true;
      }
      // White space at the end is lost only together with a mark; otherwise the text goes back
      // with its own ending.
      if (stripped) {
        return std::string(body);  // inserted in front of existing text: it must not end a sentence there
      }
    }
    return std::string(polished);
  }
  if (before) {
    const auto before_last = last_non_ws(*before);
    const auto text_first = first_non_ws(polished);
    // Two ideographs would run together at the caret, so a comma parts them: "我来了" before "然后走"
    // gives "，然后走". If the field already ends with a mark, nothing is added.
    if (before_last && text_first && is_cjk_ideograph(*before_last) && is_cjk_ideograph(text_first->first)) {
      return "，" + std::string(utf8::trim_start(polished));
    }
  }
  return std::string(polished);
}

// The particle test sees only the very last character, so "好吗" matches by its particle but "好吗。"
// does not.
bool ends_like_question_without_mark(std::string_view text) {
  const std::optional<char32_t> last = last_char(utf8::trim(text));
  if (last && is_one_of(*last, kQuestionParticles)) {
    return true;
  }
  return std::ranges::any_of(kQuestionWords,
                             [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::string polish_terminal_punctuation_for_injection(std::string_view text, bool has_following_text) {
  const std::string_view t = utf8::trim(text);
  // A blank or multi-line text is left alone, since these rules judge a single line.
  if (t.empty() || t.find('\n') != std::string_view::npos) {
    return std::string(text);
  }
  if (t.ends_with("。")) {
    const std::string_view body = without_last_char(t);
    // The count leaves out the full stop itself: a body of 23 characters loses it, one of 24 keeps
    // it. A sentence mark inside the body means several sentences, so "好。走。" keeps both stops.
    if (!utf8::trim(body).empty() && utf8::char_count(body) <= kShortSentenceChars &&
        !contains_any(body, U"。！？!?…")) {
      return std::string(body);  // a short single sentence is pasted without its full stop
    }
    return std::string(text);
  }
  // From here on a full stop can only be added, which neither a short text nor one with text after
  // it should get.
  if (has_following_text || utf8::char_count(t) <= kShortSentenceChars) {
    return std::string(text);
  }
  // Looks behind closing quotes and brackets, so that “好。” counts as already ended. `unquoted`
  // serves this test only; a new mark goes after the whole text.
  std::string_view unquoted = t;
  while (const auto last = last_char(unquoted)) {
    if (std::u32string_view(U"\"')]’”》）】").find(*last) == std::u32string_view::npos) {
      break;
    }
    unquoted = without_last_char(unquoted);
  }
  if (const auto last = last_char(unquoted); last && std::u32string_view(U"！；？。!.;?…").find(*last) != std::u32string_view::npos) {
    return std::string(text);
  }
  // A likely question must not be closed with "。", and a text without any ideograph should not get
  // a Chinese mark.
  if (ends_like_question_without_mark(t) || !std::ranges::any_of(utf8::CodePoints(t), is_cjk_ideograph)) {
    return std::string(text);
  }
  const std::optional<char32_t> last = last_char(t);
  if (last && (*last == U'，' || *last == U'、' || *last == U'：')) {
    return std::string(without_last_char(t)) + "。";  // the pause mark becomes the full stop
  }
  return std::string(t) + "。";
}

}  // namespace talvoro::core::overlap_dedup
