// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/tray_popup_commands.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue consume_pending_main_window_action(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue hide_tray_popup(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue restore_main_window_from_main(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue tray_popup_open_main(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue tray_popup_quit(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue tray_popup_ready(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue tray_popup_request_main_action(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue tray_popup_show_ready(CommandCall& call) {
  return not_built_yet(call.name());
}

// Never registered until the family lands, so "state" is not managed yet.
struct TrayPopupStateNotBuilt {};
const std::type_info& tray_popup_state_type() { return typeid(TrayPopupStateNotBuilt); }

}  // namespace talvoro::app::commands
