#pragma once

// ASCII-only case handling, for protocol words (URL schemes, host names, HTTP header names) whose
// case does not matter. Text meant for people goes through utf8.hpp instead.

#include <string>
#include <string_view>

namespace talvoro::common::ascii {

std::string to_lower(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace talvoro::common::ascii
