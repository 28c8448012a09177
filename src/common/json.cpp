/*
 * Turns JSON text into values and back, and checks values against the types a caller expects, with
 * failures returned as text. The scalar readers word a wrong type through `invalid_type`, which
 * describes the value found by way of `describe_unexpected`. For records, `RecordReader::open`
 * settles first whether the value is an object or an array of acceptable length, and `find` then
 * serves fields by name or by position accordingly.
 */
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/json_outside.hpp"

namespace talvoro::common::json {
namespace {

// "line L, column C" of the byte at `byte` (counted from 1), as the library words its own positions.
std::string line_and_column(std::string_view text, std::size_t byte) {
  const std::string_view before = text.substr(0, byte - 1);
  const auto line_start = before.rfind('\n');
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto column = line_start == std::string_view::npos ? byte : byte - 1 - line_start;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  auto value = read_outside_json(text);
  if (value) {
    return std::move(*value);
  }
  const OutsideJsonFault& fault = value.error();
  // Two kinds get a position worked out here, a repeated key is worded like any other field error,
  // and the rest pass on the library's own message.
  switch (fault.kind) {
    case OutsideJsonFault::Kind::NulByte:
    case OutsideJsonFault::Kind::TooDeep:
      return std::unexpected(
          fmt::format("syntax error at {}: {}", line_and_column(text, fault.byte), describe(fault.kind)));
    case OutsideJsonFault::Kind::DuplicateKey:
      return std::unexpected(duplicate_field(fault.key));
    default:
      return std::unexpected(fault.library_message);
  }
}

// An indent of -1 keeps the output on one line. The `replace` handler writes invalid UTF-8 as
// U+FFFD, where the default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json float_json(float value) {
  if (!std::isfinite(value)) {
    return nullptr;  // JSON has no NaN or infinity
  }
  char buffer[32];
  // Widening 0.1f directly would print as 0.10000000149011612; going through the text "0.1" gives
  // the double 0.1. `to_chars` writes no NUL, so the text is cut at `result.ptr` and copied into a
  // string for `strtod`.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The shortest text that reads back as this float is also what the double should print as.
  return std::strtod(std::string(buffer, result.ptr).c_str(), nullptr);
}

// Scalars are shown with their value, strings quoted and escaped by `dump`. Arrays and objects are
// named by kind only, so their contents do not swell the error text.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", dump(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_variant(std::string_view word, std::span<const std::string_view> accepted) {
  std::string list;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) {
      // Two words read "`a` or `b`"; three or more are joined by commas alone, to follow "expected
      // one of".
      list += i + 1 == accepted.size() && accepted.size() == 2 ? " or " : ", ";
    }
    list += fmt::format("`{}`", accepted[i]);
  }
  if (accepted.empty()) {
    return fmt::format("unknown variant `{}`, there are no variants", word);
  }
  if (accepted.size() <= 2) {
    return fmt::format("unknown variant `{}`, expected {}", word, list);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", word, list);
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  // The library also counts unsigned numbers as integers, so the order of the tests matters: what
  // gets here is stored as signed, and is accepted when not negative. A float such as 1.0 matches
  // neither test and is refused as a wrong type.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::int64_t, std::string> read_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // Compared while still unsigned, before the cast: 9223372036854775807 passes, and one more is
    // refused rather than turning negative.
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", unsigned_value));
  }
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::uint8_t, std::string> read_u8(const Json& value) {
  auto wide = read_u64(value);
  if (!wide) {
    // The error from `read_u64` would say "expected u64", so the text is built anew. For -1 it is
    // "invalid value: integer `-1`, expected u8"; for a string or a float it is an invalid type.
    return std::unexpected(value.is_number_integer() ? fmt::format("invalid value: {}, expected u8",
                                                                   describe_unexpected(value))
                                                     : invalid_type(value, "u8"));
  }
  if (*wide > std::numeric_limits<std::uint8_t>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", *wide));
  }
  return static_cast<std::uint8_t>(*wide);
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  return read_list(value, read_string);
}

// Only the outer shape is checked here. An object passes whatever its keys, so a missing field
// shows up later as a null result from `find`.
std::expected<RecordReader, std::string> RecordReader::open(const Json& value, Shape shape) {
  const std::string expected = fmt::format("struct {}", shape.struct_name);
  if (value.is_object()) {
    return RecordReader(value, 0);
  }
  if (shape.accept_array && value.is_array()) {
    // With 3 fields and `array_may_end_early`, lengths 1 to 3 pass, 4 fails here and 0 fails
    // below. Without that flag only length 3 passes.
    if (shape.array_may_end_early && value.size() > shape.field_count) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    const bool length_ok = shape.array_may_end_early ? !value.empty() : value.size() == shape.field_count;
    if (!length_ok) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                         shape.struct_name, shape.field_count));
    }
    return RecordReader(value, value.size());
  }
  return std::unexpected(invalid_type(value, expected));
}

const Json* RecordReader::find(std::string_view name, std::size_t index) const {
  if (value_->is_array()) {
    // The bound is needed because indexing a const array past its end is undefined. A position
    // beyond a short array gives a null pointer, just as an absent key does, whereas a field
    // holding JSON null gives a pointer to that null value.
    return index < array_size_ ? &(*value_)[index] : nullptr;
  }
  const auto it = value_->find(std::string(name));
  // The pointer leads into the JSON value behind the reader, so it may be used only while that
  // value lives unchanged.
  return it == value_->end() ? nullptr : &*it;
}

}  // namespace talvoro::common::json
