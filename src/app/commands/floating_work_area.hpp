#pragma once

// Which screen the floating windows belong on: the one holding the larger part of the focused window,
// else the one under the pointer, else none (the caller then falls back to the main screen). Screens
// and observations in top-left logical points.

#include <optional>
#include <vector>

#include "common/json.hpp"
#include "platform/host/host_accessibility_values.hpp"
#include "platform/macos/ax_context/ax_context.hpp"
#include "platform/macos/screen/screen.hpp"

namespace talvoro::app::commands {

// The visible frame of the chosen screen.
std::optional<platform::screen::WorkArea> select_floating_work_area(
    const std::vector<platform::screen::ScreenRecord>& screens, const std::optional<platform::WindowFrame>& window,
    const std::optional<platform::HostAxPoint>& pointer);

// The reply: {"x", "y", "width", "height", "scale": 1.0, "physical": false}.
common::json::Json floating_work_area_json(const platform::screen::WorkArea& area);

}  // namespace talvoro::app::commands
