/*
 * Ties each request name a bridge client can send to the function that carries it out. The first
 * seven entries answer through the call's own reply, which lets an answer come later, while the
 * others return their answer and are wrapped by `answered_now` to fit the same table.
 */
#include "framework/bridge/bridge_operations.hpp"

namespace talvoro::framework {

// The names are what clients send, so renaming one breaks them even if the function keeps its
// name.
BridgeOperationTable builtin_bridge_operations() {
  using namespace bridge_operations;
  return {
      {"attach", attach},
      {"detach", detach},
      {"invoke", invoke},
      {"listen", listen},
      {"observe", observe},
      {"serve_command", serve_command},
      {"command_reply", command_reply},
      {"ping", answered_now(ping)},
      {"tray_menu", answered_now(tray_menu)},
      {"tray_click", answered_now(tray_click)},
      {"reopen", answered_now(reopen)},
      {"close_request", answered_now(close_request)},
      {"drag", answered_now(drag)},
      {"deep_link", answered_now(deep_link)},
      {"shortcut", answered_now(shortcut)},
      {"dialog_answer", answered_now(dialog_answer)},
      {"screens", answered_now(screens)},
      {"fail_next", answered_now(fail_next)},
      {"windows", answered_now(windows)},
      {"trays", answered_now(trays)},
      {"shortcuts", answered_now(shortcuts)},
      {"dialogs", answered_now(dialogs)},
      {"asset", answered_now(asset)},
      {"opened_urls", answered_now(opened_urls)},
      {"opened_files", answered_now(opened_files)},
  };
}

}  // namespace talvoro::framework
