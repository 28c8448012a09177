/*
 * Holds the table of page commands and finds a row by its name. The rows are compile-time
 * constants built by three small helpers, which tie each way of running to the matching kind of
 * body. On the first lookup an index groups pointers to the rows by name length; it does not
 * change afterwards. `find_command` goes through that index, while `command_table` hands out the
 * rows themselves in name order. Both refer to the same static array, so a row pointer stays valid
 * for as long as the program runs.
 */
#include "app/commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "app/commands/app_status_commands.hpp"
#include "app/commands/artifact_commands.hpp"
#include "app/commands/attachment_commands.hpp"
#include "app/commands/audio_device_commands.hpp"
#include "app/commands/card_commands.hpp"
#include "app/commands/clipboard_commands.hpp"
#include "app/commands/credential_commands.hpp"
#include "app/commands/help_me_do_commands.hpp"
#include "app/commands/history_commands.hpp"
#include "app/commands/hotkey_commands.hpp"
#include "app/commands/permission_commands.hpp"
#include "app/commands/preference_commands.hpp"
#include "app/commands/restart_commands.hpp"
#include "app/commands/small_commands.hpp"
#include "app/commands/tray_popup_commands.hpp"
#include "app/commands/user_dictionary_commands.hpp"
#include "app/commands/wechat_auth_commands.hpp"
#include "app/commands/work_area_commands.hpp"

namespace talvoro::app::commands {
namespace {

using enum ArgType;
using enum Injected;
using enum CallerRule;

// Fills only the synchronous body and leaves the other null, so `runs` alone tells which pointer
// may be called. The body takes the call by reference and must be done with it when it returns; a
// coroutine that takes the call by value does not fit this parameter and fails to compile.
constexpr CommandRow sync(std::string_view name, PageArgs args, Injected injected, CallerRule caller, SyncBody body) {
  return CommandRow{name, Runs::Sync, args, injected, caller, body, nullptr};
}

// The counterpart for coroutines, with the synchronous body left null. The body takes its
// `CommandCall` by value so that the coroutine frame owns the arguments and handles; a reference
// could dangle once the body has suspended and its caller has moved on.
constexpr CommandRow async(std::string_view name, PageArgs args, Injected injected, CallerRule caller,
                           AsyncBody body) {
  return CommandRow{name, Runs::Async, args, injected, caller, nullptr, body};
}

// Takes the same kind of body as `sync` but marks the row `SyncWithoutReply`, so whoever runs it
// must look at `runs` and not just at which body is set. `restart_app` is the one row built this
// way.
constexpr CommandRow restarting(std::string_view name, PageArgs args, Injected injected, CallerRule caller,
                                SyncBody body) {
  return CommandRow{name, Runs::SyncWithoutReply, args, injected, caller, body, nullptr};
}

// To add a command, put its row at its place in name order. The keys and types must match what the
// body asks its `CommandCall` for, since a mismatch compiles and throws only when the command
// runs. A body that calls `services()` needs `Services` in its row. The injected flags are
// combined bits, so their order is free: `Window | App | Services` is 1 + 2 + 4 = 7.
// `report_help_me_do_agent_result` fills all eight argument slots; a ninth would index past the
// array, which a constant expression does not allow, so the build would stop.
constexpr std::array kCommands{
    async("activate_self_for_card", {}, None, Any, activate_self_for_card),
    async("add_user_dictionary_entry", {{"input", DictionaryEntryInput}}, Services, Any, add_user_dictionary_entry),
    async("agent_card_followup_capture", {{"start", Bool}, {"cancel", OptionalBool}, {"intent", Text}},
          Window | Services, MainOrAgentCard, agent_card_followup_capture),
    sync("cancel_help_me_do_task", {{"taskId", Text}}, App | Services, Any, cancel_help_me_do_task),
    async("check_macos_permissions", {}, None, Any, check_macos_permissions),
    sync("clear_completed_help_me_do_tasks", {}, App | Services, Any, clear_completed_help_me_do_tasks),
    sync("clear_help_me_do_task", {{"taskId", Text}}, App | Services, Any, clear_help_me_do_task),
    async("clear_history_text", {}, Services, Any, clear_history_text),
    sync("clear_recent_text_results", {}, Services, Any, clear_recent_text_results),
    sync("close_wechat_auth_window", {}, App, Any, close_wechat_auth_window),
    async("commit_hotkey_binding", {{"role", Text}, {"shortcut", Text}}, Services, Any, commit_hotkey_binding),
    async("commit_hotkey_main", {{"shortcut", Text}}, Services, Any, commit_hotkey_main),
    sync("consume_pending_main_window_action", {}, Window | State | Services, MainPendingAction,
         consume_pending_main_window_action),
    async("copy_text_to_clipboard", {{"text", Text}}, None, Any, copy_text_to_clipboard),
    async("delete_all_history_records", {}, Services, Any, delete_all_history_records),
    async("delete_credential", {{"key", Text}}, Services, Any, delete_credential),
    async("delete_history_record", {{"id", I64}}, Services, Any, delete_history_record),
    sync("delete_recent_text_result", {{"resultId", Text}}, Services, Any, delete_recent_text_result),
    async("delete_user_dictionary_entry", {{"id", I64}}, Services, Any, delete_user_dictionary_entry),
    async("dismiss_pending_insert", {}, Window | Services, ResultCardDismiss, dismiss_pending_insert),
    sync("get_agent_proxy_base_url", {}, Window, MainOrAgentCard, get_agent_proxy_base_url),
    sync("get_agent_proxy_token", {}, None, Any, get_agent_proxy_token),
    async("get_app_status", {}, Services, Any, get_app_status),
    async("get_audio_device_info", {}, None, Any, get_audio_device_info),
    async("get_auth_value", {{"region", Text}, {"name", Text}}, Services, Any, get_auth_value),
    async("get_autostart_enabled", {}, None, Any, get_autostart_enabled),
    async("get_debug_traces", {{"limit", U32}}, Services, Any, get_debug_traces),
    async("get_floating_work_area", {}, Window, Any, get_floating_work_area),
    sync("get_help_me_do_agent_input", {{"taskId", Text}}, Window | Services, MainOrAgentCard,
         get_help_me_do_agent_input),
    sync("get_help_me_do_retry_info", {{"taskId", Text}}, Services, Any, get_help_me_do_retry_info),
    async("get_history_text", {{"id", I64}}, Services, Any, get_history_text),
    sync("get_macos_fn_observation_count", {}, None, Any, get_macos_fn_observation_count),
    sync("get_preferences", {}, Services, Any, get_preferences),
    sync("get_proxy_user_token", {}, None, Any, get_proxy_user_token),
    async("get_recent_history", {{"limit", U32}}, Services, Any, get_recent_history),
    sync("get_recent_text_result", {{"resultId", Text}}, Services, Any, get_recent_text_result),
    async("has_auth_value", {{"region", Text}, {"name", Text}}, Services, Any, has_auth_value),
    async("has_credential", {{"key", Text}}, Services, Any, has_credential),
    sync("hide_tray_popup", {}, Window | App, TrayPopup, hide_tray_popup),
    sync("is_dev_mode", {}, None, Any, is_dev_mode),
    sync("is_login_item_launch", {}, None, Any, is_login_item_launch),
    async("list_audio_input_devices", {}, None, Any, list_audio_input_devices),
    sync("list_help_me_do_tasks", {}, Services, Any, list_help_me_do_tasks),
    sync("list_recent_text_results", {}, Services, Any, list_recent_text_results),
    async("list_user_dictionary_entries", {}, Services, Any, list_user_dictionary_entries),
    sync("mark_help_me_do_task_read", {{"taskId", Text}}, App | Services, Any, mark_help_me_do_task_read),
    sync("mark_voice_gate_ready", {{"authed", Bool}}, None, Any, mark_voice_gate_ready),
    async("notify_result_card_closed", {}, Window | Services, ResultCardClosed, notify_result_card_closed),
    async("notify_result_card_ready", {}, Window | Services, ResultCardReady, notify_result_card_ready),
    sync("open_agent_artifact", {{"artifactId", Text}}, Window | App, MainOrAgentCard, open_agent_artifact),
    sync("open_provider_settings", {}, App, Any, open_provider_settings),
    sync("open_sound_settings", {}, None, Any, open_sound_settings),
    async("open_wechat_auth_window", {{"url", Text}, {"x", F64}, {"y", F64}, {"width", F64}, {"height", F64}}, App, Any,
          open_wechat_auth_window),
    async("pick_files", {}, App | Approved, Any, pick_files),
    async("position_wechat_auth_window", {{"x", F64}, {"y", F64}, {"width", F64}, {"height", F64}}, App, Any,
          position_wechat_auth_window),
    async("prepare_agent_insert", {{"taskId", Text}, {"text", Text}}, Window | Services, MainOrAgentCard,
          prepare_agent_insert),
    async("read_clipboard_text", {}, None, Any, read_clipboard_text),
    async("read_context_files", {{"paths", TextList}}, Approved, Any, read_context_files),
    async("remove_auth_value", {{"region", Text}, {"name", Text}}, Services, Any, remove_auth_value),
    async("replace_selection", {{"taskId", Text}}, Window | Services, ResultCardReplace, replace_selection),
    sync("report_help_me_do_agent_result",
         {{"taskId", Text}, {"status", Text}, {"text", OptionalText}, {"errorCode", OptionalText},
          {"errorMessageSafe", OptionalText}, {"durationMs", OptionalU64}, {"provider", OptionalText},
          {"model", OptionalText}}, App | Window | Services, MainOrAgentCard, report_help_me_do_agent_result),
    async("request_macos_permission", {{"kind", Text}, {"openPane", Bool}}, App, Any, request_macos_permission),
    restarting("restart_app", {}, App, Any, restart_app),
    sync("restore_main_window_from_main", {}, Window | App, MainRestore, restore_main_window_from_main),
    async("resume_hotkeys", {}, Services, Any, resume_hotkeys),
    async("resume_insert", {}, Services, Any, resume_insert),
    sync("reveal_agent_artifact", {{"artifactId", Text}}, Window | App, MainOrAgentCard, reveal_agent_artifact),
    async("save_agent_artifact",
          {{"artifactId", Text}, {"suggestedFilename", Text}, {"renderPdf", Bool}, {"afterSave", Text}}, Window | App,
          MainOrAgentCard, save_agent_artifact),
    async("set_autostart_enabled", {{"enabled", Bool}}, None, Any, set_autostart_enabled),
    async("set_microphone_device", {{"deviceId", OptionalText}}, Window | App | Services, MainOrTrayPopup,
          set_microphone_device),
    sync("set_proxy_user_token", {{"token", OptionalText}}, None, Any, set_proxy_user_token),
    async("set_translation_preferences", {{"source", Text}, {"destination", Text}}, Window | App | Services,
          MainOrTrayPopup, set_translation_preferences),
    async("set_user_dictionary_entry_enabled", {{"id", I64}, {"enabled", Bool}}, Services, Any,
          set_user_dictionary_entry_enabled),
    async("start_microphone_level_probe", {{"deviceId", OptionalText}}, Services, Any, start_microphone_level_probe),
    async("stop_microphone_level_probe", {}, Services, Any, stop_microphone_level_probe),
    async("store_auth_value", {{"region", Text}, {"name", Text}, {"value", Text}}, Services, Any, store_auth_value),
    async("store_credential", {{"key", Text}, {"secret", Text}}, Services, Any, store_credential),
    async("suspend_hotkeys", {}, Services, Any, suspend_hotkeys),
    async("switch_windows_keyboard_scheme", {{"scheme", Text}}, Window | App | Services, MainOrTrayPopup,
          switch_windows_keyboard_scheme),
    sync("tray_popup_open_main", {}, Window | App, TrayPopup, tray_popup_open_main),
    sync("tray_popup_quit", {}, Window | App, TrayPopup, tray_popup_quit),
    sync("tray_popup_ready", {}, Window | App | State, TrayPopup, tray_popup_ready),
    sync("tray_popup_request_main_action", {{"action", MainWindowAction}}, Window | App, TrayPopup,
         tray_popup_request_main_action),
    sync("tray_popup_show_ready", {{"requestId", U64}}, Window | App | State, TrayPopup, tray_popup_show_ready),
    async("undo_auto_dict_entry", {{"id", I64}}, Services, Any, undo_auto_dict_entry),
    async("update_preference", {{"key", Text}, {"value", Text}}, Window | App | Services, MainGenericPreference,
          update_preference),
    async("update_user_dictionary_entry", {{"id", I64}, {"input", DictionaryEntryInput}}, Services, Any,
          update_user_dictionary_entry),
    async("write_clipboard_text", {{"text", Text}}, None, Any, write_clipboard_text),
    async("yield_activation_after_card_hide", {}, Window, Any, yield_activation_after_card_hide),
};

// Makes a row in the wrong place a build error, which keeps the name order promised for
// `command_table`. Names compare by character code, so `get_auth_value` comes before
// `get_autostart_enabled` because h is below o. The lookup does not depend on this order.
static_assert(std::ranges::is_sorted(kCommands, {}, &CommandRow::name));

// Worked out from the rows at compile time, so it follows the table without upkeep. With the
// present rows it is 10, from `pick_files`.
constexpr std::size_t kShortestName = std::ranges::min(kCommands, {}, [](const CommandRow& row) {
                                        return row.name.size();
                                      }).name.size();
// This one also sets the size of the index, so a longer new name enlarges the array by itself. At
// present it is 34, from `consume_pending_main_window_action`.
constexpr std::size_t kLongestName = std::ranges::max(kCommands, {}, [](const CommandRow& row) {
                                       return row.name.size();
                                     }).name.size();

// The rows grouped by the length of their name, so that a name of another length is refused at once
// and a lookup compares only names as long as it.
class LengthIndex {
 public:
  // Stores pointers into the static table, not copies of the rows, so nothing has to be kept in
  // step later. Each row lands in the bucket numbered by its name length: `is_dev_mode` and
  // `restart_app` both go to bucket 11.
  LengthIndex() {
    for (const CommandRow& row : kCommands) {
      // No bounds check is needed, since `kLongestName` comes from these same rows and the array
      // has one slot more than that.
      buckets_[row.name.size()].push_back(&row);
    }
  }
  // Returns a pointer into `kCommands`, or null when no name matches. The comparison is exact, so
  // `Pick_files` or a name with a trailing space finds nothing.
  const CommandRow* find(std::string_view name) const {
    // The upper bound is what keeps the array access below in range, since the name may have any
    // length. The lower bound only saves work: buckets 0 to 9 exist but are empty, and an empty
    // name is refused here too.
    if (name.size() < kShortestName || name.size() > kLongestName) {
      return nullptr;
    }
    // Names in a bucket keep their table order, and the first match wins. A length within the
    // bounds that no row has leads to an empty bucket and so to null.
    for (const CommandRow* row : buckets_[name.size()]) {
      if (row->name == name) {
        return row;
      }
    }
    return nullptr;
  }

 private:
  // One slot more than the longest name, so that a length can serve directly as the index: with 34
  // as the maximum there are 35 buckets, 0 to 34. The slots for lengths that no row has stay
  // empty.
  std::array<std::vector<const CommandRow*>, kLongestName + 1> buckets_{};
};

}  // namespace

// The span views the static array and copies nothing, so callers may keep it or pointers to its
// rows.
std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
  // Built on the first call and kept until the program ends. The language makes this
  // initialisation safe when several threads arrive at once, and later calls only read the index,
  // so they need no lock. Filling the buckets allocates; the lookups that follow do not.
  static const LengthIndex index;
  return index.find(name);
}

}  // namespace talvoro::app::commands
