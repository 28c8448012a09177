#pragma once

// UTF-8 text helpers. A "character" everywhere in this code base is a Unicode scalar value, never a byte.
// Text that enters from outside (files, sockets, pages) is checked or repaired once at the boundary with
// `is_valid` / `sanitize`; the other helpers treat each byte of a broken sequence as one character, the
// same way `sanitize` turns it into one U+FFFD.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace talvoro::common::utf8 {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct Decoded {
  char32_t code_point;  // kReplacementCharacter when the sequence is invalid
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the sequence that starts at `text[offset]`; `offset` must be inside `text`.
Decoded decode_at(std::string_view text, std::size_t offset);

bool is_valid(std::string_view text);

// Returns the text with every invalid sequence replaced by U+FFFD (one per offending byte).
std::string sanitize(std::string_view text);

void append(std::string& out, char32_t code_point);
std::string encode(char32_t code_point);

// Number of characters (scalar values).
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of `text` (all of it when shorter); never cuts inside a character.
std::string_view take_chars(std::string_view text, std::size_t max_chars);

// The last `max_chars` characters of `text` (all of it when shorter).
std::string_view take_last_chars(std::string_view text, std::size_t max_chars);

// Byte offset of the character with index `char_index`, or text.size() when there are fewer characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t char_index);

// The Unicode White_Space property (includes U+00A0, U+3000, the line and paragraph separators).
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);

// Forward iteration over the characters of a text: `for (char32_t c : CodePoints(text))`.
class CodePoints {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    Iterator() = default;
    Iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

    char32_t operator*() const { return decode_at(text_, offset_).code_point; }
    Iterator& operator++() {
      offset_ += decode_at(text_, offset_).length;
      return *this;
    }
    Iterator operator++(int) {
      Iterator copy = *this;
      ++*this;
      return copy;
    }
    std::size_t offset() const { return offset_; }
    bool operator==(const Iterator& other) const { return offset_ == other.offset_; }

   private:
    std::string_view text_;
    std::size_t offset_ = 0;
  };

  explicit CodePoints(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

}  // namespace talvoro::common::utf8
