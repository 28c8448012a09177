#pragma once

// The general pasteboard: its plain text, and every item with all its typed representations. A write
// clears the pasteboard first (which moves its change count), so nothing of the earlier content is
// left beside what was written.

#include "platform/host/host_desktop.hpp"
#include "platform/windows/text_input/clipboard.hpp"

namespace talvoro::platform {

class MacClipboard final : public Clipboard {
 public:
  explicit MacClipboard(HostDesktop& desktop) : desktop_(desktop) {}

  std::optional<std::string> read_text() override { return desktop_.pasteboard_string(); }
  bool write_text(std::string_view text) override;
  std::vector<core::ClipboardItem> read_items() override;
  bool write_items(const std::vector<core::ClipboardItem>& items) override;
  std::int64_t change_count() override { return desktop_.pasteboard_change_count(); }

 private:
  HostDesktop& desktop_;
};

}  // namespace talvoro::platform
