/*
 * Carries pasteboard content between the host's item types and the core's, keeping the order of
 * items and of the representations within each. A list from `read_items` can therefore be handed
 * to `write_items` to put the content back.
 */
#include "platform/macos/clipboard/mac_clipboard.hpp"

namespace talvoro::platform {
namespace {

core::ClipboardItem to_clipboard_item(const HostPasteboardItem& item) {
  core::ClipboardItem out;
  for (const auto& representation : item.representations) {
    out.representations.push_back(core::ClipboardRepresentation{representation.type, representation.data});
  }
  return out;
}

HostPasteboardItem to_pasteboard_item(const core::ClipboardItem& item) {
  HostPasteboardItem out;
  for (const auto& representation : item.representations) {
    out.representations.push_back(HostPasteboardRepresentation{representation.type, representation.data});
  }
  return out;
}

}  // namespace

// The clear comes first, so a false result does not mean that the earlier content is still there.
bool MacClipboard::write_text(std::string_view text) {
  desktop_.pasteboard_clear();
  return desktop_.pasteboard_set_string(text);
}

std::vector<core::ClipboardItem> MacClipboard::read_items() {
  std::vector<core::ClipboardItem> items;
  for (const auto& item : desktop_.pasteboard_read_items()) {
    items.push_back(to_clipboard_item(item));
  }
  return items;
}

bool MacClipboard::write_items(const std::vector<core::ClipboardItem>& items) {
  // All items are converted before the clear, which keeps the time the pasteboard stands empty
  // short.
  std::vector<HostPasteboardItem> pasteboard_items;
  for (const auto& item : items) {
    pasteboard_items.push_back(to_pasteboard_item(item));
  }
  desktop_.pasteboard_clear();
  return desktop_.pasteboard_write_items(std::move(pasteboard_items));
}

}  // namespace talvoro::platform
