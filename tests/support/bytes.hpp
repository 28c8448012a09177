#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace talvoro::testing {

// The bytes of a text, for the byte-vector interfaces of the audio and upload paths.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace talvoro::testing
