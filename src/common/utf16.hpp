#pragma once

// UTF-16 positions in UTF-8 text, for interfaces that count text in UTF-16 units (accessibility
// ranges): a character above U+FFFF counts 2 units, every other one 1.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvoro::common::utf16 {

std::size_t length(std::string_view utf8_text);

// Byte offset of the first character boundary at which the UTF-16 units before it reach `units`:
// a position inside a surrogate pair moves forward to the next character; past the end gives
// utf8_text.size().
std::size_t byte_offset_at(std::string_view utf8_text, std::uint64_t units);

// UTF-16 units of the text before `byte_offset` (a character boundary).
std::size_t units_before(std::string_view utf8_text, std::size_t byte_offset);

}  // namespace talvoro::common::utf16
