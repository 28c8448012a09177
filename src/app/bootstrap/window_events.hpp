#pragma once

// The window-event handler the application registers with the framework, called on the main thread
// for every event of every window. Closing "main" or the agent card only hides it (the tray and the
// Dock bring "main" back; the agent card's pages hear "agent_card_visibility" with visible false);
// every other window closes as usual. Files dropped on any window are approved for reading back.

#include "framework/app_handle.hpp"
#include "framework/window.hpp"

namespace talvoro::app::bootstrap {

void handle_window_event(const framework::AppHandle& app, const framework::Window& window,
                         const framework::WindowEvent& event);

}  // namespace talvoro::app::bootstrap
