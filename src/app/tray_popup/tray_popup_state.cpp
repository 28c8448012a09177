/*
 * Hands one action from the popup to the main page through shared state. Queueing fills the slot
 * first, then restores the window, then emits an event without a payload, so the page has to read
 * the slot to learn which action waits. The word conversions rely on one table indexed by the
 * enumeration's value, and two step results are folded into one by a shared helper.
 */
#include "app/tray_popup/tray_popup_state.hpp"

#include <fmt/format.h>

#include "app/tray_popup/restore_main_window.hpp"

namespace talvoro::app::tray_popup {
namespace {

std::expected<void, std::string> join_failures(std::expected<void, std::string> first,
                                               std::expected<void, std::string> second) {
  if (first && second) {
    return {};
  }
  if (!first && !second) {
    return std::unexpected(fmt::format("{}; {}", first.error(), second.error()));
  }
  // Exactly one side failed here, so its error goes out unchanged, without a separator.
  return first ? second : first;
}

}  // namespace

std::string_view action_word(MainWindowAction action) { return kMainWindowActionWords[static_cast<std::size_t>(action)]; }

// The match is case-sensitive: "check_update" is found at index 1 and gives CheckUpdate, while
// "Check_Update" gives none.
std::optional<MainWindowAction> action_of_word(std::string_view word) {
  for (std::size_t index = 0; index < kMainWindowActionWords.size(); ++index) {
    if (word == kMainWindowActionWords[index]) {
      return static_cast<MainWindowAction>(index);
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> queue_main_window_action(const framework::AppHandle& app, MainWindowAction action) {
  const auto state = app.try_state<TrayPopupState>();
  if (!state) {
    return std::unexpected(std::string("tray popup state unavailable"));
  }
  {
    // The guard lives only in this block, so the slot is unlocked before the window calls and the
    // notice.
    auto slot = state->pending_main_window_action.lock();
    if (!slot) {
      return std::unexpected(std::string("pending main-window action lock poisoned"));
    }
    **slot = action;
  }
  // A failed restore does not return early, so the page is still told about the stored action.
  auto restored = restore_main_window(app);
  std::expected<void, std::string> notified;
  if (auto emitted = app.emit_to("main", kMainWindowActionPendingEvent, nullptr); !emitted) {
    notified = std::unexpected(fmt::format("notify main window: {}", emitted.error()));
  }
  return join_failures(std::move(restored), std::move(notified));
}

std::expected<void, std::string> combine_window_action_results(std::expected<void, std::string> hide_result,
                                                               std::expected<void, std::string> other_result) {
  if (!hide_result) {
    hide_result = std::unexpected(fmt::format("hide tray popup: {}", hide_result.error()));
  }
  return join_failures(std::move(hide_result), std::move(other_result));
}

std::expected<void, std::string> hide_window(const framework::AppHandle& app, std::string_view label) {
  const auto window = app.get_window(label);
  if (!window) {
    return std::unexpected(fmt::format("window `{}` not found", label));
  }
  return window->hide();
}

}  // namespace talvoro::app::tray_popup
