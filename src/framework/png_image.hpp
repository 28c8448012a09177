#pragma once

// Decoding an embedded PNG image into 8-bit RGBA pixels, for tray and window icons, through libpng:
// every colour type, bit depth and interlacing it reads, converted to sRGB. A damaged or short image,
// or one of more than 4096 pixels a side, is refused with a text saying what is wrong.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "framework/context.hpp"

namespace talvoro::framework {

std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace talvoro::framework
