#pragma once

// The general pasteboard's plain text. A write clears the pasteboard first, so every other item
// (images, rich text) is gone after it.

#include "platform/host/host_desktop.hpp"
#include "platform/windows/text_input/clipboard.hpp"

namespace talvoro::platform {

class MacClipboard final : public Clipboard {
 public:
  explicit MacClipboard(HostDesktop& desktop) : desktop_(desktop) {}

  std::optional<std::string> read_text() override { return desktop_.pasteboard_string(); }
  bool write_text(std::string_view text) override {
    desktop_.pasteboard_clear();
    return desktop_.pasteboard_set_string(text);
  }

 private:
  HostDesktop& desktop_;
};

}  // namespace talvoro::platform
