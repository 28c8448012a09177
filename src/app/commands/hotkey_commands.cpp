/*
 * Changes the global shortcuts at the page's request. A commit maps the role to a slot, waits for
 * the one permit of the commit lane, applies the shortcut live and then stores it on the blocking
 * pool; if storing fails, the previous shortcut is applied again. Suspend and resume act on the
 * shortcuts, the mouse trigger and the shared keyboard flag together, and do not take the commit
 * lane.
 */
#include "app/commands/hotkey_commands.hpp"

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/commands/mouse_trigger_change.hpp"
#include "app/read_model/app_services.hpp"
#include "common/async_runtime/async_semaphore.hpp"
#include "common/log.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using platform::HotkeySlot;

// Matches exactly, case included: "main" gives Main, while "Main" or an empty role gives none,
// which the caller answers as an unknown role.
std::optional<HotkeySlot> slot_of_role(std::string_view role) {
  if (role == "main") return HotkeySlot::Main;
  if (role == "send") return HotkeySlot::Send;
  if (role == "undo") return HotkeySlot::Undo;
  return std::nullopt;
}

std::string settings_key_of(HotkeySlot slot) {
  switch (slot) {
    case HotkeySlot::Main:
      return "hotkey_main";
    case HotkeySlot::Send:
      return "hotkey_send";
    case HotkeySlot::Undo:
      return "hotkey_undo";
  }
  // A slot without a case above would end up here with an empty key, so a new slot needs its own
  // case.
  return {};
}

// One commit at a time, from reading the previous shortcut to the end of its rollback: two commits
// interleaved could otherwise roll back to a shortcut the other one had just replaced.
const std::shared_ptr<common::AsyncSemaphore>& commit_lane() {
  static const auto lane = common::AsyncSemaphore::create(1);
  return lane;
}

// The save's own answer, kept apart from a save job that ended abnormally.
struct SaveOutcome {
  std::expected<void, std::string> saved;
};

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_binding_inner(CommandCall call, HotkeySlot slot,
                                                                             std::string shortcut) {
  const auto hotkeys = call.services().hotkeys;
  if (!hotkeys) {
    co_return std::unexpected(std::string("global shortcuts unavailable"));
  }
  // `turn` stays in scope until the coroutine returns, which keeps the lane taken through the save
  // and the rollback.
  auto turn = co_await commit_lane()->acquire();
  if (!turn) {
    co_return std::unexpected(std::string("hotkey commit lane closed"));
  }
  // Has to be read before the new shortcut is applied; afterwards there would be nothing to roll
  // back to.
  const std::string previous = hotkeys->current_binding(slot);
  auto applied = hotkeys->apply_new_binding(slot, shortcut);
  if (!applied) {
    co_return std::unexpected(std::move(applied.error()));
  }
  // Stores the text that the manager answered, not the page's spelling. It is copied rather than
  // moved because the reply below still needs it.
  auto save = [preferences = call.services().preferences, key = settings_key_of(slot), canonical = *applied] {
    return SaveOutcome{preferences->save_preference_blocking(key, canonical)};
  };
  auto outcome = co_await run_blocking_job(call.blocking_pool(), std::move(save), "hotkey save job failed");
  if (outcome && outcome->saved) {
    co_return Json(*applied);
  }
  std::string failure;
  if (outcome) {
    failure = outcome->saved.error();
    common::log::write("[hotkey] 持久化失败，回滚: {}", previous);
  } else {
    failure = outcome.error();
    common::log::write("[hotkey] {}, 回滚: {}", failure, previous);
  }
  // Even a rollback that works ends in an error reply, since the shortcut asked for is not in
  // force.
  auto rolled_back = hotkeys->apply_new_binding(slot, previous);
  if (!rolled_back) {
    co_return std::unexpected(
        fmt::format("严重错误：持久化失败({}) 且回滚也失败({})，请重启应用", failure, rolled_back.error()));
  }
  co_return std::unexpected(fmt::format("热键已恢复为 {}，但持久化失败: {}", previous, failure));
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_binding(CommandCall call) {
  const auto slot = slot_of_role(call.text("role"));
  if (!slot) {
    co_return std::unexpected(fmt::format("unknown hotkey role: {}", call.text("role")));
  }
  // Taken out in a statement of its own: the order in which arguments are evaluated is
  // unspecified, so reading it beside std::move(call) could read a call already moved from.
  std::string shortcut = call.text("shortcut");
  co_return co_await commit_hotkey_binding_inner(std::move(call), *slot, std::move(shortcut));
}

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_main(CommandCall call) {
  std::string shortcut = call.text("shortcut");
  co_return co_await commit_hotkey_binding_inner(std::move(call), HotkeySlot::Main, std::move(shortcut));
}

// The shortcuts go first because their failure is the one that is reported: it returns before
// either trigger is touched. Without a hotkey manager that step is skipped, whereas a commit
// answers an error.
boost::asio::awaitable<framework::PageReplyValue> suspend_hotkeys(CommandCall call) {
  const AppServices& services = call.services();
  if (services.hotkeys) {
    if (auto suspended = services.hotkeys->suspend_all(); !suspended) {
      co_return std::unexpected(std::move(suspended.error()));
    }
  }
  change_mouse_trigger(services, [](platform::WindowsMouseTrigger& trigger) { trigger.suspend(); });
  if (services.keyboard_trigger_suspended) {
    services.keyboard_trigger_suspended->store(true);
    common::log::line("[commands] 键盘触发钩子已挂起（录制快捷键）");
  }
  co_return Json(nullptr);
}

boost::asio::awaitable<framework::PageReplyValue> resume_hotkeys(CommandCall call) {
  const AppServices& services = call.services();
  // The triggers come back even when the shortcuts cannot be registered again.
  const std::expected<void, std::string> resumed =
      services.hotkeys ? services.hotkeys->resume_all() : std::expected<void, std::string>{};
  change_mouse_trigger(services, [](platform::WindowsMouseTrigger& trigger) { trigger.resume(); });
  if (services.keyboard_trigger_suspended) {
    services.keyboard_trigger_suspended->store(false);
    common::log::line("[commands] 键盘触发钩子已恢复");
  }
  // Without a hotkey manager `resumed` is a default expected, which counts as success.
  if (!resumed) {
    co_return std::unexpected(resumed.error());
  }
  co_return Json(nullptr);
}

}  // namespace talvoro::app::commands
