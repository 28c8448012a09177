#pragma once

// Reading the values of environment switches and similar settings words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::common {

// An unsigned decimal number of at most 64 bits, with one optional leading '+'; nothing else (no
// white space, no other sign).
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The value trimmed of Unicode white space, with ASCII letters lower-cased: the form switch words are
// compared in.
std::string switch_word(std::string_view value);

}  // namespace talvoro::common
