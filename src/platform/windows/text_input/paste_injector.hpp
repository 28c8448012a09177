#pragma once

// The injector: checks that the target still has the focus, saves every item of the clipboard with
// every representation, puts the text on the clipboard, posts Command-V (which waits for the
// application to read it) and puts the saved items back, so that a copied image, rich text or file
// list survives an insert. When the clipboard's change count shows that something else was put on it
// during the wait (the user copied), that newer content stays and the backup is dropped. Blocks its
// thread for at least 230 ms when it pastes.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/injector/injector.hpp"
#include "platform/windows/text_input/clipboard.hpp"
#include "platform/windows/text_input/windows_text_injector.hpp"

namespace talvoro::platform {

class PasteInjector final : public core::Injector {
 public:
  PasteInjector(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<WindowsTextInjector> keys);

  core::InjectOutcome inject(const core::InjectRequest& request, const core::FocusSnapshot& current) override;

 private:
  // Restores the saved items after the paste, unless the clipboard no longer holds what was written at
  // `written`.
  void restore_unless_replaced(const std::vector<core::ClipboardItem>& backup, std::int64_t written);

  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<WindowsTextInjector> keys_;
};

}  // namespace talvoro::platform
