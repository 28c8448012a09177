/*
 * Maps shortcut events to runtime commands and log labels. The source appears only in the log and
 * has no effect on the command.
 */
#include "core/trigger_manager/trigger_manager.hpp"

#include "common/log.hpp"

namespace talvoro::core {

std::string_view trigger_label(TriggerEventKind kind) {
  // Indexed by the enum's numeric value, so the order must follow `TriggerEventKind`:
  // `SendLongPress` is 5 and finds "unassigned". A new kind needs its label at the same position.
  static constexpr std::array<std::string_view, 7> kLabels{
      "primary_trigger_down", "primary_trigger_up", "third_key_down", "third_key_up",
      "send_action",          "unassigned",         "undo_draft"};
  return kLabels[static_cast<std::size_t>(kind)];
}

namespace trigger_manager {

std::optional<UserCommand> normalize_trigger_event(TriggerSourceKind source, TriggerEventKind kind) {
  common::log::write("[trigger] {} {} -> {}", common::variant_name(source), common::variant_name(kind),
                     trigger_label(kind));
  switch (kind) {
    case TriggerEventKind::MainDown:
      return user::MainKeyDown{};
    case TriggerEventKind::MainUp:
      return user::MainKeyUp{};
    case TriggerEventKind::ThirdKeyDown:
      return user::ThirdKeyDown{};
    case TriggerEventKind::ThirdKeyUp:
      return user::ThirdKeyUp{};
    case TriggerEventKind::SendShortPress:
      return user::SendActionPressed{};
    case TriggerEventKind::UndoShortPress:
      return user::UndoKeyPressed{};
    // Ends without a command, although the event has already been logged above.
    case TriggerEventKind::SendLongPress:
      break;
  }
  return std::nullopt;
}

}  // namespace trigger_manager
}  // namespace talvoro::core
