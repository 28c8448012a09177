/*
 * Passes a dictation through a fixed chain: whitespace trim, separator trim at both edges,
 * collapse of repeated marks, then the letter case of known terms. The two trims only narrow a
 * view of the caller's text, and the copy is made once they are done. If either trim leaves
 * nothing, the result is an empty string and the later steps are skipped.
 */
#include "core/rule_engine/short_press_rule_engine.hpp"

#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// Keys must be lower case and consist of ASCII letters and digits only, because they are compared
// with a whole lower-cased word. A key with a space or hyphen would never match.
constexpr std::array<Replacement, 10> kTermCasing = {{
    {"usestate", "useState"},
    {"useeffect", "useEffect"},
    {"react", "React"},
    {"javascript", "JavaScript"},
    {"typescript", "TypeScript"},
    {"github", "GitHub"},
    {"api", "API"},
    {"json", "JSON"},
    {"http", "HTTP"},
    {"https", "HTTPS"},
}};

// In this order: a doubled mark becomes one, three dots an ellipsis.
constexpr std::array<Replacement, 8> kCollapses = {{
    {"\uFF0C\uFF0C", "\uFF0C"},
    {"\uFF1F\uFF1F", "\uFF1F"},
    {"\u3002\u3002", "\u3002"},
    {"\uFF01\uFF01", "\uFF01"},
    {",,", ","},
    {"??", "?"},
    {"!!", "!"},
    {"...", "\u2026"},
}};

// Separators that recognition leaves at the start of a text.
bool is_leading_separator(char32_t c) {
  return c == U' ' || c == U',' || c == U';' || c == U'\u3000' || c == U'\u3001' || c == U'\u3002' ||
         c == U'\uFF1B' || c == U'\uFF0C';
}

// At the end only pauses go; a full stop, semicolon, question or exclamation mark stays.
bool is_trailing_separator(char32_t c) {
  return c == U' ' || c == U',' || c == U'\u3000' || c == U'\u3001' || c == U'\uFF0C';
}

std::string_view trim_edges(std::string_view text) {
  std::size_t begin = 0;
  // A byte that does not decode counts as text and ends the trim.
  while (begin < text.size()) {
    const auto decoded = common::utf8::decode_at(text, begin);
    if (!decoded.valid || !is_leading_separator(decoded.code_point)) {
      break;
    }
    begin += decoded.length;
  }
  // The scan runs forward, since UTF-8 decodes from the lead byte, and remembers where the last
  // character worth keeping ends. For "ok, ," that is 2, so the comma, space and comma behind it
  // are cut.
  std::size_t end = begin;
  for (std::size_t offset = begin; offset < text.size();) {
    const auto decoded = common::utf8::decode_at(text, offset);
    offset += decoded.length;
    if (!decoded.valid || !is_trailing_separator(decoded.code_point)) {
      end = offset;
    }
  }
  return text.substr(begin, end - begin);
}

// The search resumes behind each match, so inserted text is not examined again in the same pass.
// The pattern must not be empty, or the search would stay on one spot for ever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, kept)) {
    out.append(text, kept, at - kept);
    out.append(to);
    kept = at + from.size();
  }
  out.append(text, kept);
  return out;
}

void collapse_repeats(std::string& text) {
  for (const auto& [repeated, single] : kCollapses) {
    // One pass only about halves a run, hence the loop: five commas become three, then two, then
    // one. It ends because no replacement contains the pattern it stands for.
    while (text.find(repeated) != std::string::npos) {
      text = replace_all(text, repeated, single);
    }
  }
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word touching one of these is part of a path, file name, address or identifier.
bool is_joiner(char c) { return c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '\\'; }

// Only whole runs of ASCII letters and digits are compared, so "reactive" keeps its case. Bytes of
// Chinese characters end a run, which lets "api" be found between them without spaces.
std::string fix_term_casing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_ascii_alnum(text[i])) {
      out.push_back(text[i++]);  // bytes of other characters are copied as they are
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_alnum(text[end])) {
      ++end;
    }
    const std::string_view word = text.substr(i, end - i);
    // One byte on either side decides: in "api.json" both words touch the dot and stay as they
    // are.
    const bool joined = (i > 0 && is_joiner(text[i - 1])) || (end < text.size() && is_joiner(text[end]));
    std::string_view replacement = word;
    if (!joined) {
      const std::string lower = common::ascii::to_lower(word);
      for (const auto& [key, cased] : kTermCasing) {
        if (lower == key) {
          replacement = cased;
          break;
        }
      }
    }
    out.append(replacement);
    i = end;
  }
  return out;
}

}  // namespace

std::string ShortPressRuleEngine::clean_short_press(std::string_view text) const {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) {
    return {};
  }
  // Only lengths go to the log, not the dictated text.
  common::log::write("[rule_engine] input_len={}", common::utf8::char_count(trimmed));
  std::string cleaned(trim_edges(trimmed));
  // Text made of separators alone, such as "，。", ends here, without an output length in the log.
  if (cleaned.empty()) {
    return {};
  }
  // Collapsing has to come before the casing: "api..." first becomes "api…", and only then is the
  // word free of a joining dot and turned into "API…".
  collapse_repeats(cleaned);
  std::string result = fix_term_casing(cleaned);
  common::log::write("[rule_engine] output_len={}", common::utf8::char_count(result));
  return result;
}

}  // namespace talvoro::core
