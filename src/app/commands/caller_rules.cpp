/*
 * Maps a rule to the window labels it admits and the text of its refusal, then tests the calling
 * window against them. Any is let through before the table is consulted, so the table needs no
 * entry for it.
 */
#include "app/commands/caller_rules.hpp"

#include <array>

namespace talvoro::app::commands {
namespace {

struct Rule {
  // A rule with a single label leaves the second slot as an empty view.
  std::array<std::string_view, 2> admitted;
  std::string_view refusal;
};

Rule rule_of(CallerRule rule) {
  switch (rule) {
    case CallerRule::Any:
      // Falls out to the empty rule below, which admits no label. The switch has no default, so
      // compilers that warn about unhandled enumerators can point out a rule added without an
      // entry.
      break;
    case CallerRule::TrayPopup:
      return {{"tray-popup"}, "command is restricted to the tray popup"};
    case CallerRule::MainRestore:
      return {{"main"}, "restore main window command is restricted to main"};
    case CallerRule::MainPendingAction:
      return {{"main"}, "pending main-window actions can only be consumed by main"};
    case CallerRule::MainGenericPreference:
      return {{"main"}, "generic preference updates are restricted to main"};
    case CallerRule::MainOrTrayPopup:
      return {{"main", "tray-popup"}, "preference control is restricted to main and tray-popup"};
    case CallerRule::MainOrAgentCard:
      return {{"main", "agent-card"}, "not allowed"};
    case CallerRule::ResultCardReplace:
      return {{"result-card"}, "replace_selection must come from result-card webview"};
    case CallerRule::ResultCardDismiss:
      return {{"result-card"}, "dismiss_pending_insert must come from result-card webview"};
    case CallerRule::ResultCardReady:
      return {{"result-card"}, "result-card ready must come from result-card webview"};
    case CallerRule::ResultCardClosed:
      return {{"result-card"}, "result-card closed notice must come from result-card webview"};
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_caller(CallerRule rule, std::string_view window_label) {
  if (rule == CallerRule::Any) {
    return {};
  }
  const Rule admitted = rule_of(rule);
  for (std::string_view label : admitted.admitted) {
    // Skipping empty slots keeps a window with an empty label from matching the unused second slot
    // of a one-label rule.
    if (!label.empty() && label == window_label) {
      return {};
    }
  }
  return std::unexpected(std::string(admitted.refusal));
}

}  // namespace talvoro::app::commands
