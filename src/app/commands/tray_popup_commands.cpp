/*
 * Serves the tray popup's requests and hands pending actions to the main page. An action travels
 * in two steps: tray_popup_request_main_action queues it and hides the popup, and later
 * consume_pending_main_window_action takes it out of the shared TrayPopupState slot. An update
 * check needs an idle state at both ends, because a task may start in between. The other commands
 * hide the popup, restore the main window or ask the application to quit.
 */
#include "app/commands/tray_popup_commands.hpp"

#include <fmt/format.h>

#include "app/bootstrap/reliable_quit.hpp"
#include "app/read_model/app_services.hpp"
#include "app/tray_popup/restore_main_window.hpp"
#include "app/tray_popup/tray_popup_state.hpp"
#include "common/json.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using tray_popup::MainWindowAction;
using tray_popup::TrayPopupState;

constexpr std::string_view kIdle = "idle";

// Whether no dictation task runs, by the read model's state.
std::expected<bool, std::string> runtime_is_idle(const AppServices& services) {
  auto model = services.read_model->read();
  if (!model) {
    return std::unexpected(fmt::format("read app state: {}", model.error()));
  }
  return (*model)->current_state == kIdle;
}

// The cast is unchecked, so the call's state must really be a TrayPopupState, the type that
// tray_popup_state_type names. The reference relies on the call's own shared pointer to keep the
// object alive.
TrayPopupState& popup_state(const CommandCall& call) {
  return *std::static_pointer_cast<TrayPopupState>(call.states().state);
}

std::expected<void, std::string> hide_caller(const CommandCall& call) {
  return tray_popup::hide_window(call.app(), call.window_label());
}

// "check_update" is offered only while no task runs: refused otherwise, and the popup stays.
framework::PageReplyValue request_update_check(CommandCall& call) {
  const auto services = call.app().try_state<AppServices>();
  if (!services) {
    return std::unexpected(std::string("app services unavailable"));
  }
  auto idle = runtime_is_idle(*services);
  if (!idle) {
    return std::unexpected(std::move(idle.error()));
  }
  if (!*idle) {
    return std::unexpected(std::string("check update is unavailable while a task is active"));
  }
  // Queued before hiding, so a refusal leaves the popup on screen. If hiding then fails, the
  // caller gets an error but the action stays queued.
  if (auto queued = tray_popup::queue_main_window_action(call.app(), MainWindowAction::CheckUpdate); !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  if (auto hidden = hide_caller(call); !hidden) {
    return std::unexpected(fmt::format("hide tray popup: {}", hidden.error()));
  }
  return Json(nullptr);
}

}  // namespace

framework::PageReplyValue consume_pending_main_window_action(CommandCall& call) {
  std::optional<MainWindowAction> taken;
  {
    // The inner block releases the lock before the read model is consulted, so the slot is held
    // just for the exchange.
    auto slot = popup_state(call).pending_main_window_action.lock();
    if (!slot) {
      return std::unexpected(std::string("pending main-window action lock poisoned"));
    }
    // Taking and clearing happen under one lock, so two callers cannot both receive the same
    // action. The slot is empty from here on, even if a later step fails or drops the action.
    taken = std::exchange(**slot, std::nullopt);
  }
  if (!taken) {
    return Json(nullptr);
  }
  if (*taken == MainWindowAction::CheckUpdate) {
    // A check queued while idle is dropped when a task started before the main page collected it.
    auto idle = runtime_is_idle(call.services());
    if (!idle) {
      return std::unexpected(std::move(idle.error()));
    }
    if (!*idle) {
      return Json(nullptr);
    }
  }
  return Json(std::string(tray_popup::action_word(*taken)));
}

framework::PageReplyValue hide_tray_popup(CommandCall& call) {
  if (auto hidden = hide_caller(call); !hidden) {
    return std::unexpected(fmt::format("hide tray popup: {}", hidden.error()));
  }
  return Json(nullptr);
}

framework::PageReplyValue restore_main_window_from_main(CommandCall& call) {
  return null_reply(tray_popup::restore_main_window(call.app()));
}

// The main window is restored even when hiding the popup failed; the two results are merged only
// afterwards.
framework::PageReplyValue tray_popup_open_main(CommandCall& call) {
  auto hidden = hide_caller(call);
  auto restored = tray_popup::restore_main_window(call.app());
  return null_reply(tray_popup::combine_window_action_results(std::move(hidden), std::move(restored)));
}

// A failed hide is ignored, so it cannot keep the application from quitting.
framework::PageReplyValue tray_popup_quit(CommandCall& call) {
  (void)hide_caller(call);
  bootstrap::request_reliable_quit(call.app());
  return Json(nullptr);
}

// The popup page's acknowledgements: nothing to do beyond the caller check.
framework::PageReplyValue tray_popup_ready(CommandCall&) { return Json(nullptr); }

framework::PageReplyValue tray_popup_show_ready(CommandCall&) { return Json(nullptr); }

framework::PageReplyValue tray_popup_request_main_action(CommandCall& call) {
  const auto action = tray_popup::action_of_word(call.text("action"));
  if (!action) {
    return std::unexpected(fmt::format("unknown main-window action: {}", call.text("action")));
  }
  if (*action == MainWindowAction::CheckUpdate) {
    return request_update_check(call);
  }
  // Past the branch above, the action queued is always OpenSettings. A new MainWindowAction
  // therefore needs its own handling here, or it would open the settings.
  auto hidden = hide_caller(call);
  auto queued = tray_popup::queue_main_window_action(call.app(), MainWindowAction::OpenSettings);
  return null_reply(tray_popup::combine_window_action_results(std::move(hidden), std::move(queued)));
}

const std::type_info& tray_popup_state_type() { return typeid(TrayPopupState); }

}  // namespace talvoro::app::commands
