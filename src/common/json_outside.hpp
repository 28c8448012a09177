#pragma once

// The one way text from outside the program becomes a JSON value. `parse_strict` (json.hpp) and
// `parse_record` (json_record.hpp) are its two faces; they differ only in how they word a failure.
// - Before the library sees the text, one check refuses a NUL byte (the library takes it for the end of
//   the input and would accept the text before it, the rest unread) and nesting deeper than
//   `kMaxJsonNesting` levels (copying, writing or comparing a value recurses once per level, so a few
//   hundred thousand levels in a line of a few hundred kilobytes would overflow the stack).
// - The value is then built by a SAX reader that refuses a key given twice in one object, at any depth
//   (the library alone would keep the last one).
// A fault carries its kind and byte offset apart from anything the text held, so that a reader may word
// it without quoting the text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvoro::common::json {

inline constexpr std::size_t kMaxJsonNesting = 256;

struct OutsideJsonFault {
  enum class Kind { NulByte, TooDeep, DuplicateKey, EndOfInput, InvalidUtf8, NumberOutOfRange, Syntax };
  Kind kind = Kind::Syntax;
  // The byte (counted from 1) at which it was found; unknown (0) for a duplicate key.
  std::size_t byte = 0;
  // DuplicateKey: the key, and the nesting level of its object (1: the top-level object).
  std::string key{};
  std::size_t depth = 0;
  // The kinds the library finds: its own message, which quotes the text around the fault.
  std::string library_message{};
};

// The kind in words, e.g. "unexpected NUL byte", "nesting deeper than 256 levels", "invalid UTF-8".
std::string describe(OutsideJsonFault::Kind kind);

std::expected<Json, OutsideJsonFault> read_outside_json(std::string_view text);

}  // namespace talvoro::common::json
