/*
 * Checks translation words against the header's fixed lists and turns a legacy target into a
 * source and destination pair. The two parsers look at one word each, so whether the two fit
 * together is a separate question for the compatibility check.
 */
#include "core/domain_models/translation_languages.hpp"

#include <algorithm>

namespace talvoro::core {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_destination_language(std::string_view code) {
  return contains(kTranslationSourceLanguages, code) || contains(kDestinationOnlyLanguages, code);
}

}  // namespace

std::optional<std::string> translation_source_language_from_str(std::string_view text) {
  if (!contains(kTranslationSourceLanguages, text)) {
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> translation_destination_from_str(std::string_view text) {
  // "language:mn-Cyrl" loses its 9-character prefix, and "mn-Cyrl" is then found among the
  // destination-only codes. "style:" words must match a listed style whole, so an unlisted dialect
  // is refused.
  const bool accepted =
      text == kSameAsSourceDestination || contains(kTranslationDestinationStyles, text) ||
      (text.starts_with(kLanguageDestinationPrefix) &&
       is_destination_language(text.substr(kLanguageDestinationPrefix.size())));
  if (!accepted) {
    return std::nullopt;
  }
  return std::string(text);
}

bool translation_destination_is_compatible_with_source(std::string_view destination, std::string_view source) {
  // Only the prefix is tested, not whether either word is known, so parse both first.
  // "style:wuhan" with "en" gives false; "language:ja" with "en" gives true.
  return !destination.starts_with(kStyleDestinationPrefix) || source == "zh";
}

TranslationPair to_translation_preferences(TranslationTarget target) {
  // Each pair must use words that the two parsers above accept and that pass the compatibility
  // check.
  switch (target) {
    case TranslationTarget::ZhToEn:
      return {"zh", "language:en"};
    case TranslationTarget::ZhToBeijing:
      return {"zh", "style:beijing"};
    case TranslationTarget::ZhToSichuan:
      return {"zh", "style:sichuan"};
    case TranslationTarget::ZhToCantoneseLight:
      return {"zh", "style:cantonese_light"};
    case TranslationTarget::ZhToWuhan:
      return {"zh", "style:wuhan"};
    case TranslationTarget::ZhToJa:
      return {"zh", "language:ja"};
    case TranslationTarget::ZhToKo:
      return {"zh", "language:ko"};
    case TranslationTarget::ZhToEs:
      return {"zh", "language:es"};
    case TranslationTarget::EnToZh:
      return {"en", "language:zh"};
    case TranslationTarget::JaToZh:
      return {"ja", "language:zh"};
  }
  return {"zh", "language:en"};  // a value outside the enumeration: the default target's pair
}

}  // namespace talvoro::core
