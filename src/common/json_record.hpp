#pragma once

// Reading one JSON record from text that comes from outside the program (a service reply, a line of a
// file another program writes). Unlike `json::parse_strict`, only the record's own fields are refused
// when given twice; unknown keys, at any depth, are ignored as a record reader ignores them. Error
// texts name the failure, a byte offset or one of the record's field names, and never quote the text,
// so they may be stored or shown without leaking what the text held.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvoro::common::json {

// The parsed value (not necessarily an object). Errors: "duplicate field `x`" for a field of `fields`
// given twice in the top-level object, "syntax error at byte N", "unexpected end of input at byte N",
// "invalid UTF-8 at byte N".
std::expected<Json, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields);

}  // namespace talvoro::common::json
