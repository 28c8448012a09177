#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/injector/clipboard_backup.hpp"

namespace talvoro::platform {

// The general pasteboard. Blocking: callers off the runtime's task use the blocking pool.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual std::optional<std::string> read_text() = 0;

  // Clears the pasteboard and sets the plain text; true when it took the text.
  virtual bool write_text(std::string_view text) = 0;

  // Every item with every representation it holds, in pasteboard order; empty for an empty pasteboard.
  virtual std::vector<core::ClipboardItem> read_items() = 0;

  // Clears the pasteboard and puts these items on it; true when it took them.
  virtual bool write_items(const std::vector<core::ClipboardItem>& items) = 0;

  // Moves each time anyone, this program or another application, puts new content on the pasteboard;
  // reading does not move it. Equal counts mean the content is still the one written at that count.
  virtual std::int64_t change_count() = 0;
};

}  // namespace talvoro::platform
