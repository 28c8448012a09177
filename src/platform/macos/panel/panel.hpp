#pragma once

// Turning a floating window into a non-activating panel: clicking it does not activate the
// application, so the application the user types in keeps the keyboard focus; it becomes the key
// window only when a control in it needs the keyboard, and it stays visible when the application is
// not active. The window object's class is swapped for the panel class, which the object runtime
// allows only between classes of the same instance size.

#include <cstdint>

#include "framework/app_handle.hpp"
#include "framework/window.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::platform::panel {

inline constexpr std::uint64_t kNonactivatingPanelMask = 0x80;

// True when the window became a panel, false when it stays an ordinary window (each refusal logged).
bool make_nonactivating_panel(const framework::AppHandle& app, const framework::Window& window,
                              const HostDesktop& desktop);

}  // namespace talvoro::platform::panel
