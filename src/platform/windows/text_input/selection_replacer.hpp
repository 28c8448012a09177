#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::platform {

// Reading the focused application's selection and pasting over it, for the result card's "replace
// the text I had selected". Both go through the clipboard, so a platform that cannot back up and
// restore the clipboard whole refuses them rather than destroy what the user had copied.
class SelectionReplacer {
 public:
  virtual ~SelectionReplacer() = default;

  // The current selection; none when it cannot be read.
  virtual std::optional<std::string> capture_selection_for_replace() = 0;

  // Pastes `text` over the current selection; true only when the paste was confirmed.
  virtual bool replace_selection_via_clipboard(std::string_view text) = 0;
};

}  // namespace talvoro::platform
