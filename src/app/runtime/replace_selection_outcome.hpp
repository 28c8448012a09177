#pragma once

// The answers of a replace of the selection from the result card, as "replace_selection_result"
// carries them: a code word and the message the card shows.

#include <cstdint>
#include <string_view>

namespace talvoro::app {

enum class ReplaceSelectionOutcome : std::uint8_t {
  Ok,
  InvalidTask,
  NoPending,
  NotReplaceable,
  PendingMismatch,
  Expired,
  FocusRestoreFailed,
  FocusMismatch,
  SelectionUnavailable,
  SelectionMismatch,
  PasteFailed,
  PendingConsumed,
};

std::string_view replace_selection_code(ReplaceSelectionOutcome outcome);
std::string_view replace_selection_message(ReplaceSelectionOutcome outcome);

}  // namespace talvoro::app
