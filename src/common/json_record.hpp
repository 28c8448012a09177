#pragma once

// Reading one JSON record from text that comes from outside the program (a service reply, a line of a
// file another program writes). Error texts name the failure, a byte offset or one of the record's field
// names, and never quote the text, so they may be stored or shown without leaking what the text held.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvoro::common::json {

// The parsed value (not necessarily an object); a key given twice in any object is refused. Errors:
// "duplicate field `x`" for a field of `fields` given twice in the top-level object, "duplicate field"
// for any other key given twice (such a key is the text's own, so it is not named), and "K at byte N"
// for the other faults, K one of "syntax error", "unexpected end of input", "invalid UTF-8", "number
// out of range", "unexpected NUL byte" and "nesting deeper than 256 levels".
std::expected<Json, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields);

}  // namespace talvoro::common::json
