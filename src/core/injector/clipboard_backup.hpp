#pragma once

#include <optional>
#include <string>

namespace talvoro::core {

// What the clipboard held before a paste: its plain text, and a second part that other platforms
// fill; here it always stays empty.
struct ClipboardBackup {
  std::optional<std::string> text{};
  std::optional<std::string> secondary{};

  bool operator==(const ClipboardBackup&) const = default;
};

}  // namespace talvoro::core
