#pragma once

// The general pasteboard of the desktop model: a list of typed items, a log of every read and write,
// and knobs that make writes fail the way a refusing pasteboard would.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_accessibility_values.hpp"

namespace talvoro::platform {

enum class HostPasteboardType : std::uint8_t { PlainText, Image, RichText };

struct HostPasteboardItem {
  HostPasteboardType type = HostPasteboardType::PlainText;
  std::string data;
  bool operator==(const HostPasteboardItem&) const = default;
};

// Who touched the pasteboard: this program (pid 0 in the log) or an application pasting from it.
struct HostPasteboardRead {
  std::chrono::steady_clock::time_point at;
  HostPid reader = 0;
  bool found_text = false;
};

struct HostPasteboardWrite {
  std::chrono::steady_clock::time_point at;
  std::string text;
  bool accepted = false;
};

class HostPasteboard {
 public:
  // Removes every item, whatever its type.
  void clear();
  // Sets the plain text (after `clear`, it is the only item); false when the write is refused.
  bool set_string(std::string_view text, std::chrono::steady_clock::time_point at);
  std::optional<std::string> string(HostPid reader, std::chrono::steady_clock::time_point at);

  void set_items(std::vector<HostPasteboardItem> items) { items_ = std::move(items); }
  const std::vector<HostPasteboardItem>& items() const { return items_; }
  const std::vector<HostPasteboardRead>& reads() const { return reads_; }
  const std::vector<HostPasteboardWrite>& writes() const { return writes_; }

  // Refuses every write while set.
  void refuse_all_writes(bool refuse) { refuse_all_ = refuse; }
  // Refuses the write with this index, counting every write from 0.
  void refuse_write(std::size_t index) { refused_indices_.insert(index); }

 private:
  std::vector<HostPasteboardItem> items_;
  std::vector<HostPasteboardRead> reads_;
  std::vector<HostPasteboardWrite> writes_;
  bool refuse_all_ = false;
  std::set<std::size_t> refused_indices_;
};

}  // namespace talvoro::platform
