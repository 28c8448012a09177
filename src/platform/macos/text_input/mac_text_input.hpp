#pragma once

// Synthetic keys posted at the HID event tap: Command-V for a paste, Backspace for undo, Return for the
// send action. Every event carries `kOwnEventUserData`, so that the program's own key tap can tell its
// keys from the user's. Without accessibility trust the system drops synthetic keys, so the paste and
// the undo refuse to run.

#include <cstdint>

#include "platform/host/host_desktop.hpp"
#include "platform/windows/text_input/windows_text_injector.hpp"

namespace talvoro::platform {

// The user-data value of every key event this program posts ("Talv").
inline constexpr std::int64_t kOwnEventUserData = 0x54616C76;

class MacTextInput final : public WindowsTextInjector {
 public:
  static constexpr std::chrono::milliseconds kBeforePaste{30};
  static constexpr std::chrono::milliseconds kAfterPaste{200};

  explicit MacTextInput(HostDesktop& desktop) : desktop_(desktop) {}

  // Both events are made before either is posted, so a key down never goes out without its key up.
  bool post_key(std::uint16_t key_code, std::uint64_t modifier_flags) override;
  // Waits 30 ms, posts Command-V, then waits 200 ms for the application to read the pasteboard.
  bool inject_via_paste() override;
  bool send_return(bool with_command) override;
  bool undo_via_backspace(std::uint64_t count) override;

 private:
  HostDesktop& desktop_;
};

}  // namespace talvoro::platform
