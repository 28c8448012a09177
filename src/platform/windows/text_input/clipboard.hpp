#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::platform {

// The general pasteboard's plain text. Blocking: callers off the runtime's task use the blocking pool.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual std::optional<std::string> read_text() = 0;

  // Clears the pasteboard and sets the plain text; true when it took the text.
  virtual bool write_text(std::string_view text) = 0;
};

}  // namespace talvoro::platform
