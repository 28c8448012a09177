#pragma once

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::common {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The bytes of a padded standard Base64 text; none for anything else (wrong length, other characters).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace talvoro::common
