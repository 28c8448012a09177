#pragma once

// The tray icon built into the program ("tray-template.png"): a 36 × 36 RGBA PNG of a microphone.

#include <cstdint>
#include <span>

namespace talvoro::app::bootstrap {

std::span<const std::uint8_t> embedded_tray_icon_png();

}  // namespace talvoro::app::bootstrap
