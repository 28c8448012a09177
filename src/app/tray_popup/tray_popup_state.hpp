#pragma once

// What the tray popup may ask the main window to do, and the one action waiting for the main page to
// collect it. The popup stores an action (a new one replaces the waiting one), the main page is told
// with "main_window_action_pending", and takes the action out with its consume command.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::tray_popup {

enum class MainWindowAction : std::uint8_t { OpenSettings, CheckUpdate };

// The actions' words, in the order of the enumeration.
inline constexpr std::array<std::string_view, 2> kMainWindowActionWords{"open_settings", "check_update"};

std::string_view action_word(MainWindowAction action);
// Exactly one of the two words; anything else is none.
std::optional<MainWindowAction> action_of_word(std::string_view word);

// Managed state, registered empty by the setup hook and injected into commands as "state".
struct TrayPopupState {
  common::Guarded<std::optional<MainWindowAction>> pending_main_window_action;
};

inline constexpr std::string_view kMainWindowActionPendingEvent = "main_window_action_pending";

// Stores `action` in the registered `TrayPopupState`, then restores "main" and tells it that an action
// waits. The action stays stored whatever the restore and the notice give; their failures are joined
// by "; ", the restore's first.
std::expected<void, std::string> queue_main_window_action(const framework::AppHandle& app, MainWindowAction action);

// The result of hiding the popup ("hide tray popup: {}" on failure) joined with a second step's:
// both failures as "{hide}; {other}".
std::expected<void, std::string> combine_window_action_results(std::expected<void, std::string> hide_result,
                                                               std::expected<void, std::string> other_result);

// Hides the window `label` (the calling popup); a failure is the framework's error text.
std::expected<void, std::string> hide_window(const framework::AppHandle& app, std::string_view label);

}  // namespace talvoro::app::tray_popup
