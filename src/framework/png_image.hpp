#pragma once

// Decoding an embedded PNG image into RGBA pixels, for tray and window icons. Only what icons use:
// 8-bit truecolour with or without alpha, not interlaced. Anything else, a damaged chunk or a short
// image is refused with a text saying what is wrong.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "framework/context.hpp"

namespace talvoro::framework {

std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace talvoro::framework
