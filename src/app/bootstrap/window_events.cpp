/*
 * Turns a close of the main window or the agent card into a hide, and records dropped files for
 * later reading. Other events, and closes of other windows, pass through untouched.
 */
#include "app/bootstrap/window_events.hpp"

#include <variant>

#include "app/commands/approved_attachment_paths.hpp"
#include "common/log.hpp"

namespace talvoro::app::bootstrap {

void handle_window_event(const framework::AppHandle& app, const framework::Window& window,
                         const framework::WindowEvent& event) {
  if (const auto* drop = std::get_if<framework::DragDrop>(&event)) {
    // Without the registered state the drop is ignored.
    if (const auto approved = app.try_state<commands::ApprovedAttachmentPaths>()) {
      approved->approve_paths(drop->paths);
    }
    return;
  }
  const auto* close = std::get_if<framework::CloseRequested>(&event);
  if (!close) {
    return;
  }
  if (window.label() == "main") {
    // Called before hide, so a failed hide leaves the window open instead of letting the close go
    // through.
    close->prevent_close();
    if (auto hidden = window.hide(); !hidden) {
      common::log::write("[window] 主窗口隐藏到托盘失败: {}", hidden.error());
    }
    return;
  }
  if (window.label() == "agent-card") {
    close->prevent_close();
    if (auto hidden = window.hide(); !hidden) {
      common::log::write("[window] agent 卡隐藏失败: {}", hidden.error());
    }
    // The pages track the card's visibility themselves; a failed emission changes nothing for them.
    (void)app.emit("agent_card_visibility", common::json::Json{{"visible", false}});
  }
}

}  // namespace talvoro::app::bootstrap
