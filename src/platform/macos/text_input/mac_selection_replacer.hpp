#pragma once

// The pasteboard's items can only be saved as plain text here (see the injector), so reading the
// selection through a copy, or pasting over it, would lose whatever else the user had copied. Both
// steps therefore refuse, and a replace ends before it touches the clipboard.

#include "platform/windows/text_input/selection_replacer.hpp"

namespace talvoro::platform {

class MacSelectionReplacer final : public SelectionReplacer {
 public:
  std::optional<std::string> capture_selection_for_replace() override;
  bool replace_selection_via_clipboard(std::string_view text) override;
};

}  // namespace talvoro::platform
