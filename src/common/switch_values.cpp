/*
 * Reads settings text: numbers go through a strict parser that reports bad input as nullopt, words
 * through trimming and lower-casing before comparison.
 */
#include "common/switch_values.hpp"

#include <algorithm>
#include <charconv>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace talvoro::common {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here; "++5" still fails the digit check
  // below.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and gives
  // nullopt.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string switch_word(std::string_view value) { return ascii::to_lower(utf8::trim(value)); }

}  // namespace talvoro::common
