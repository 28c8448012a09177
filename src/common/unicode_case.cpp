/*
 * Lower-cases UTF-8 text by a round trip through ICU's UTF-16 string.
 */
#include "common/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace talvoro::common::unicode {

std::string to_lower(std::string_view text) {
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps results independent of the system language; Turkish rules would map "I"
  // to a dotless letter.
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

}  // namespace talvoro::common::unicode
