#pragma once

#include <string>
#include <string_view>

namespace talvoro::common::unicode {

// Full Unicode lower-casing (language-neutral), the one case mapping our UTF-8 helpers cannot do
// themselves. Invalid UTF-8 comes out as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace talvoro::common::unicode
