/*
 * Converts between UTF-8 byte offsets and UTF-16 unit counts by walking the characters from the
 * start of the text, so cost grows with the distance walked.
 */
#include "common/utf16.hpp"

#include "common/utf8.hpp"

namespace talvoro::common::utf16 {
namespace {

std::size_t units_of(char32_t code_point) { return code_point > 0xFFFF ? 2 : 1; }

}  // namespace

std::size_t length(std::string_view utf8_text) { return units_before(utf8_text, utf8_text.size()); }

std::size_t byte_offset_at(std::string_view utf8_text, std::uint64_t units) {
  std::uint64_t counted = 0;
  const utf8::CodePoints characters(utf8_text);
  for (auto it = characters.begin(); it != characters.end(); ++it) {
    // For "a😀b" and units 2, the count goes 1, then 3, so the result is byte 5, where "b" starts.
    if (counted >= units) {
      return it.offset();
    }
    counted += units_of(*it);
  }
  return utf8_text.size();
}

std::size_t units_before(std::string_view utf8_text, std::size_t byte_offset) {
  std::size_t counted = 0;
  const utf8::CodePoints characters(utf8_text);
  // Only a character's start is compared, so an offset inside a character counts that character
  // whole.
  for (auto it = characters.begin(); it != characters.end() && it.offset() < byte_offset; ++it) {
    counted += units_of(*it);
  }
  return counted;
}

}  // namespace talvoro::common::utf16
