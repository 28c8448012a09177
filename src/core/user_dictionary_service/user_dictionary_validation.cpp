/*
 * Turns a dictionary entry as entered into the form the store takes, or into the first error
 * found. The entry check runs field by field in a fixed order, passing text fields and lists
 * through two shared normalisers and stopping at the first failure. Only when every field has
 * passed is a fresh entry assembled, with defaults filled in for what was blank or absent, so a
 * caller never gets a half-normalised one. Nothing is kept between calls.
 */
#include "core/user_dictionary_service/user_dictionary_validation.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::user_dictionary_repository {
namespace {

// Values are compared after lower-casing, so these must be written in lower case. The whole list,
// in this order, is also what an entry without a layer gets.
constexpr std::array<std::string_view, 3> kLayers{"asr_hotword", "normalize", "protect"};
constexpr std::array<std::string_view, 4> kScopes{"general", "code", "customer_service", "creative"};
constexpr std::uint8_t kDefaultPriority = 80;
constexpr std::uint8_t kMaxPriority = 100;

}  // namespace

// For example, {" Code ", "code", ""} gives {"code"}: the first is trimmed and lower-cased, the
// second is then a repeat, and the blank is skipped. One bad item fails the whole list.
std::expected<std::vector<std::string>, std::string> normalize_string_list(std::span<const std::string> items,
                                                                          std::string_view name,
                                                                          std::size_t max_items,
                                                                          std::size_t max_chars,
                                                                          std::span<const std::string_view> allowed) {
  if (items.size() > max_items) {
    return std::unexpected(fmt::format("{} must contain at most {} items", name, max_items));
  }
  std::vector<std::string> out;
  for (const std::string& item : items) {
    const std::string_view trimmed = common::utf8::trim(item);
    if (trimmed.empty()) {
      continue;
    }
    // Counts characters rather than bytes and looks at the trimmed text, so surrounding blanks
    // don't use up the limit.
    if (common::utf8::char_count(trimmed) > max_chars) {
      return std::unexpected(fmt::format("{} item must be at most {} characters", name, max_chars));
    }
    std::string value = common::ascii::to_lower(trimmed);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
      return std::unexpected(fmt::format("invalid {} value: {}", name, value));
    }
    // The search runs on the lower-cased value, so items differing only in ASCII case count as
    // repeats. It is linear, which suits the short lists allowed here.
    if (std::find(out.begin(), out.end(), value) == out.end()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

// Unlike list items, the text keeps its case. The result has two levels: an error when too long,
// otherwise a value that may be absent.
std::expected<std::optional<std::string>, std::string> normalize_optional_text(const std::optional<std::string>& text,
                                                                              std::size_t max_chars) {
  if (!text) {
    return std::optional<std::string>{};
  }
  const std::string_view trimmed = common::utf8::trim(*text);
  if (trimmed.empty()) {
    return std::optional<std::string>{};
  }
  if (common::utf8::char_count(trimmed) > max_chars) {
    return std::unexpected(fmt::format("value must be at most {} characters", max_chars));
  }
  return std::optional<std::string>{std::string(trimmed)};
}

std::expected<UserDictionaryEntryInput, std::string> validate_user_dictionary_input(UserDictionaryEntryInput input) {
  if (input.is_user_defined == false) {
    return std::unexpected(std::string("user dictionary entries must keep is_user_defined=true"));
  }
  // This is a view into `input.term`, so that string must stay untouched until the copy into `out`
  // below.
  const std::string_view term = common::utf8::trim(input.term);
  if (term.empty()) {
    return std::unexpected(fmt::format("{} must not be empty", "term"));
  }
  if (common::utf8::char_count(term) > kMaxTermChars) {
    return std::unexpected(fmt::format("{} must be at most {} characters", "term", kMaxTermChars));
  }
  auto entry_type = normalize_optional_text(input.entry_type, 64);
  if (!entry_type) {
    return std::unexpected(std::move(entry_type.error()));
  }
  // Aliases go through the lower-casing too, so "GitHub" is stored as "github", while the term
  // keeps its spelling.
  auto aliases = normalize_string_list(input.aliases, "aliases", 32, 128);
  if (!aliases) {
    return std::unexpected(std::move(aliases.error()));
  }
  // The item limits here and for scope equal the number of allowed values but count raw items:
  // four layers with one repeated are refused, although three would remain.
  auto layer = normalize_string_list(input.layer, "layer", 3, 64, kLayers);
  if (!layer) {
    return std::unexpected(std::move(layer.error()));
  }
  auto scope = normalize_string_list(input.scope, "scope", 4, 64, kScopes);
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  auto notes = normalize_optional_text(input.notes, 1000);
  if (!notes) {
    return std::unexpected(std::move(notes.error()));
  }
  auto language = normalize_optional_text(input.language, 64);
  if (!language) {
    return std::unexpected(std::move(language.error()));
  }
  // Only an absent priority gets the default; an explicit 0 is kept. The type has no negative
  // values, so the upper bound is the only one to check.
  const std::uint8_t priority = input.priority.value_or(kDefaultPriority);
  if (priority > kMaxPriority) {
    return std::unexpected(std::string("priority must be between 0 and 100"));
  }

  UserDictionaryEntryInput out;
  out.term = std::string(term);
  out.aliases = std::move(*aliases);
  out.entry_type = entry_type->value_or("general");
  // Reached with an empty list both when none was given and when every item was blank.
  out.layer = layer->empty() ? std::vector<std::string>(kLayers.begin(), kLayers.end()) : std::move(*layer);
  out.scope = scope->empty() ? std::vector<std::string>{"general"} : std::move(*scope);
  out.priority = priority;
  out.language = std::move(*language);
  out.case_sensitive = input.case_sensitive;
  out.style_only = input.style_only;
  out.notes = std::move(*notes);
  out.is_user_defined = true;
  return out;
}

}  // namespace talvoro::core::user_dictionary_repository
