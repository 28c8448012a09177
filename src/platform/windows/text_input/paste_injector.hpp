#pragma once

// The injector: checks that the target still has the focus, saves the clipboard's plain text, puts the
// text on the clipboard, posts Command-V (which waits for the application to read it) and puts the
// saved text back. Only plain text survives an insert; every other pasteboard item is gone after it.
// Blocks its thread for at least 230 ms when it pastes.

#include <memory>

#include "core/injector/injector.hpp"
#include "platform/windows/text_input/clipboard.hpp"
#include "platform/windows/text_input/windows_text_injector.hpp"

namespace talvoro::platform {

class PasteInjector final : public core::Injector {
 public:
  PasteInjector(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<WindowsTextInjector> keys);

  core::InjectOutcome inject(const core::InjectRequest& request, const core::FocusSnapshot& current) override;
  core::InjectOutcome inject_with_backup(const core::InjectRequest& request, const core::FocusSnapshot& current,
                                         core::InjectClipboardBackup backup) override;

 private:
  template <typename TakeBackup>
  core::InjectOutcome paste(const core::InjectRequest& request, const core::FocusSnapshot& current,
                            TakeBackup take_backup);
  // Puts the saved content back; false when the clipboard refused the saved text.
  bool restore(const core::InjectClipboardBackup& backup);

  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<WindowsTextInjector> keys_;
};

}  // namespace talvoro::platform
