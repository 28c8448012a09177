#pragma once

// The languages of the translation task: a source language code and a destination word, which is
// "same", a dialect style ("style:…", Chinese source only) or "language:" followed by a code.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_models/preference_values.hpp"

namespace talvoro::core {

inline constexpr std::array<std::string_view, 37> kTranslationSourceLanguages{
    "zh", "en", "ja", "ko", "ru", "fr", "es", "ar", "de", "th", "vi", "hi", "pt", "it", "ms", "id", "fil", "tr", "el",
    "cs", "ur", "bn", "ta", "uk", "kk", "uz", "pl", "mn", "sw", "ha", "fa", "nl", "sv", "ro", "bg", "ug", "bo"};

// Languages that can be translated into but not dictated in: the two Mongolian scripts.
inline constexpr std::array<std::string_view, 2> kDestinationOnlyLanguages{"mn-Cyrl", "mn-Mong"};

inline constexpr std::array<std::string_view, 4> kTranslationDestinationStyles{
    "style:beijing", "style:sichuan", "style:cantonese_light", "style:wuhan"};

inline constexpr std::string_view kSameAsSourceDestination = "same";
inline constexpr std::string_view kLanguageDestinationPrefix = "language:";
inline constexpr std::string_view kStyleDestinationPrefix = "style:";

// The text itself when it is exactly one of the source codes, else none.
std::optional<std::string> translation_source_language_from_str(std::string_view text);

// The text itself when it is "same", one of the styles, or "language:" followed by exactly one source
// or destination-only code (compared whole and case-sensitively), else none.
std::optional<std::string> translation_destination_from_str(std::string_view text);

// Dialect styles rewrite Chinese only; every other destination suits every source.
bool translation_destination_is_compatible_with_source(std::string_view destination, std::string_view source);

struct TranslationPair {
  std::string source_language;
  std::string destination;

  bool operator==(const TranslationPair&) const = default;
};

// The source/destination pair that a legacy fixed target stands for.
TranslationPair to_translation_preferences(TranslationTarget target);

}  // namespace talvoro::core
