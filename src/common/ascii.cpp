/*
 * Changes only the bytes A to Z, so the bytes of non-ASCII UTF-8 characters stay as they are and
 * the locale plays no part.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace talvoro::common::ascii {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal.
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace talvoro::common::ascii
