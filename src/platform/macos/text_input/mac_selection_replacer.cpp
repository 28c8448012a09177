/*
 * Refuses both steps at once: each logs the reason and returns no selection or false, and the
 * replacement text is not looked at, so a caller must take either result as nothing replaced.
 */
#include "platform/macos/text_input/mac_selection_replacer.hpp"

#include "common/log.hpp"

namespace talvoro::platform {
namespace {

constexpr std::string_view kUnsafeReason = "non-windows platform";

}  // namespace

std::optional<std::string> MacSelectionReplacer::capture_selection_for_replace() {
  common::log::write("[replace_selection] clipboard backup unsafe, skip selection verification: {}", kUnsafeReason);
  return std::nullopt;
}

bool MacSelectionReplacer::replace_selection_via_clipboard(std::string_view) {
  common::log::write("[replace_selection] clipboard backup unsafe, skip paste: {}", kUnsafeReason);
  return false;
}

}  // namespace talvoro::platform
