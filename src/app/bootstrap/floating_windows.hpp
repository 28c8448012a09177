#pragma once

// The three floating windows the start-up creates hidden, as its last steps: the capsule (the status
// strip at the bottom of the screen), the result card (near the bottom right) and the agent card (the
// help-me-do assistant). Each is built, turned into a non-activating panel (capsule and result card),
// placed in the floating anchor area and logged; nothing here fails towards the caller. After start-up
// only the pages show, hide and move them.

#include <optional>

#include "framework/app_handle.hpp"
#include "framework/window.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/macos/screen/screen.hpp"

namespace talvoro::app::bootstrap {

enum class FloatingWindow { Capsule, ResultCard, AgentCard };

// The builder's options of one floating window (label, page, title, size and flags).
framework::WindowOptions floating_window_options(FloatingWindow which);

// Where the window's top-left corner goes in the work area `area`.
framework::LogicalPosition floating_window_position(FloatingWindow which, const platform::screen::WorkArea& area);

// On the main thread: the main screen's work area; otherwise, or without one, the whole monitor the
// window is on, as if its top-left corner were at the origin. None without either.
std::optional<platform::screen::WorkArea> floating_anchor_area(const framework::AppHandle& app,
                                                               const framework::Window& window,
                                                               const platform::HostScreens& screens);

void create_capsule_window(const framework::AppHandle& app, const platform::HostDesktop& desktop);
void create_result_card_window(const framework::AppHandle& app, const platform::HostDesktop& desktop);
void create_agent_card_window(const framework::AppHandle& app, const platform::HostDesktop& desktop);
// The three in the start-up's order: capsule, result card, agent card.
void create_floating_windows(const framework::AppHandle& app, const platform::HostDesktop& desktop);

}  // namespace talvoro::app::bootstrap
