#pragma once

// Which windows may call a command. A command with a rule compares the calling window's label with
// the admitted labels, exactly and case-sensitive, after its arguments are decoded and before its body
// runs; any other caller gets the rule's fixed text and nothing else happens.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace talvoro::app::commands {

enum class CallerRule : std::uint8_t {
  Any,
  TrayPopup,               // "tray-popup"
  MainRestore,             // "main": restoring the main window
  MainPendingAction,       // "main": collecting the pending main-window action
  MainGenericPreference,   // "main": the generic preference update
  MainOrTrayPopup,         // "main", "tray-popup": the dedicated preference setters
  MainOrAgentCard,         // "main", "agent-card"
  ResultCardReplace,       // "result-card" for each of the four result-card commands
  ResultCardDismiss,
  ResultCardReady,
  ResultCardClosed,
};

std::expected<void, std::string> check_caller(CallerRule rule, std::string_view window_label);

}  // namespace talvoro::app::commands
