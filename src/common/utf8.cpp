/*
 * Decodes, repairs, measures, cuts and trims UTF-8 text. The readers all step through decode_at,
 * directly or through CodePoints, so they agree on where a character ends and how broken bytes
 * count. In the other direction, append is the single encoder behind sanitize, encode and
 * from_code_points. The cutting and trimming functions return views into the caller's text, which
 * must outlive them.
 */
#include "common/utf8.hpp"

namespace talvoro::common::utf8 {
namespace {

// Length 1 makes a scan resume at the very next byte, so loops always advance and a good character
// after a broken one survives: E2 82 41 reads as two invalid bytes, then "A".
constexpr Decoded kInvalid{kReplacementCharacter, 1, false};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Decoded decode_at(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  // The lead byte fixes the sequence length, the first payload bits and the smallest value that
  // needs that length. The minimum exposes overlong forms: C0 80 decodes to 0, below 0x80, and is
  // rejected.
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // A sequence cut off by the end of the text must be caught before the loop reads its
  // continuation bytes.
  if (offset + length > text.size()) {
    return kInvalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[offset + i]);
    if (!is_continuation(byte)) {
      return kInvalid;
    }
    // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the
    // euro sign.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return kInvalid;
  }
  return {code_point, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const Decoded decoded = decode_at(text, offset);
    if (!decoded.valid) {
      return false;
    }
    offset += decoded.length;
  }
  return true;
}

std::string sanitize(std::string_view text) {
  // Valid text is copied unchanged; only broken text pays for the rebuilding below.
  if (is_valid(text)) {
    return std::string(text);
  }
  std::string out;
  // U+FFFD takes three bytes where the broken byte took one, so the 8 spare bytes cover four
  // repairs before the string may have to grow.
  out.reserve(text.size() + 8);
  for (std::size_t offset = 0; offset < text.size();) {
    const Decoded decoded = decode_at(text, offset);
    if (decoded.valid) {
      out.append(text.substr(offset, decoded.length));
    } else {
      append(out, kReplacementCharacter);
    }
    offset += decoded.length;
  }
  return out;
}

void append(std::string& out, char32_t code_point) {
  // Replacing non-scalar values first means whatever is appended here is itself valid UTF-8.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving the bytes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string encode(char32_t code_point) {
  std::string out;
  append(out, code_point);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); offset += decode_at(text, offset).length) {
    ++count;
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t char_index) {
  std::size_t offset = 0;
  // The size check both stops at the end when there are too few characters and keeps decode_at's
  // offset inside the text.
  for (std::size_t index = 0; index < char_index && offset < text.size(); ++index) {
    offset += decode_at(text, offset).length;
  }
  return offset;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
  return text.substr(0, byte_offset_of_char(text, max_chars));
}

std::string_view take_last_chars(std::string_view text, std::size_t max_chars) {
  const std::size_t count = char_count(text);
  // This return also keeps the subtraction below from wrapping. With 5 characters and a limit of
  // 2, the cut falls before character index 3.
  if (count <= max_chars) {
    return text;
  }
  return text.substr(byte_offset_of_char(text, count - max_chars));
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Decoded decoded = decode_at(text, offset);
    // A broken byte counts as content and ends the trimming, so it stays in the result.
    if (!decoded.valid || !is_white_space(decoded.code_point)) {
      break;
    }
    offset += decoded.length;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward and remember where the last non-space character ends: scanning backwards through
  // possibly broken sequences is where off-by-one faults live.
  std::size_t end = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const Decoded decoded = decode_at(text, offset);
    offset += decoded.length;
    if (!decoded.valid || !is_white_space(decoded.code_point)) {
      end = offset;
    }
  }
  return text.substr(0, end);
}

// Text made up only of white space becomes empty in trim_start, and trim_end then returns an empty
// view.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // Every character takes at least one byte, so the byte count is an upper bound and the loop does
  // not reallocate.
  out.reserve(text.size());
  for (char32_t c : CodePoints(text)) {
    out.push_back(c);
  }
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  // Enough for ASCII only; other characters need two to four bytes, and the string grows as
  // required.
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    append(out, c);
  }
  return out;
}

}  // namespace talvoro::common::utf8
