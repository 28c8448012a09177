/*
 * Maps style and length words to enumerators through `from_word`; callers get no sign that a
 * default replaced an unmatched word.
 */
#include "core/domain_models/rewrite_style.hpp"

namespace talvoro::core {

StyleId style_from_str_or_default(std::string_view text) {
  return common::from_word<StyleId>(text).value_or(StyleId::Standard);
}

LengthHint length_hint_from_str_or_default(std::string_view text) {
  return common::from_word<LengthHint>(text).value_or(LengthHint::Normal);
}

}  // namespace talvoro::core
