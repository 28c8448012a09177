#pragma once

// The general pasteboard of the desktop model: a list of items, each holding the same content in one or
// more typed representations (type name → bytes), as the system's pasteboard items do; a change count
// that moves whenever new content is put on it; a log of the recent reads and writes (see
// host_recent_log.hpp); and knobs that make writes fail the way a refusing pasteboard would.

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

// The type name of plain text, the one type the model itself reads (an application pasting).
inline constexpr std::string_view kHostPasteboardTypeString = "public.utf8-plain-text";

struct HostPasteboardRepresentation {
  std::string type;  // a uniform type identifier, e.g. "public.rtf", "public.png", "public.file-url"
  std::string data;
  bool operator==(const HostPasteboardRepresentation&) const = default;
};

// One item, in the order of preference its writer gave the representations.
struct HostPasteboardItem {
  std::vector<HostPasteboardRepresentation> representations;

  static HostPasteboardItem plain_text(std::string text);
  // The bytes of this type, or none.
  const std::string* data(std::string_view type) const;
  bool operator==(const HostPasteboardItem&) const = default;
};

// Who read the pasteboard: this program (pid 0 in the log) or an application pasting from it.
struct HostPasteboardRead {
  std::chrono::steady_clock::time_point at;
  HostPid reader = 0;
  bool found_text = false;
};

// A write of this program: the plain text (`set_string`) or the items (`write_items`) it put there.
struct HostPasteboardWrite {
  std::chrono::steady_clock::time_point at;
  std::string text;
  std::vector<HostPasteboardItem> items;
  bool accepted = false;
};

class HostPasteboard {
 public:
  // Removes every item, whatever its types, and takes ownership: the change count moves.
  void clear();
  // Sets the plain text of the first item (after `clear`, it is the only item); false when refused.
  bool set_string(std::string_view text, std::chrono::steady_clock::time_point at);
  // Adds these items after the ones there (after `clear`, they are all there is); false when refused,
  // and then none of them is added.
  bool write_items(std::vector<HostPasteboardItem> items, std::chrono::steady_clock::time_point at);
  // The plain text of the first item that has one.
  std::optional<std::string> string(HostPid reader, std::chrono::steady_clock::time_point at);
  // Every item with every representation.
  std::vector<HostPasteboardItem> read_items(HostPid reader, std::chrono::steady_clock::time_point at);
  std::int64_t change_count() const { return change_count_; }

  // Another application's copy: these items replace everything, and the change count moves.
  void set_items(std::vector<HostPasteboardItem> items);
  const std::vector<HostPasteboardItem>& items() const { return items_; }
  const std::vector<HostPasteboardRead>& reads() const { return reads_; }
  const std::vector<HostPasteboardWrite>& writes() const { return writes_; }

  // Refuses every write while set.
  void refuse_all_writes(bool refuse) { refuse_all_ = refuse; }
  // Refuses the write with this index, counting every write from 0.
  void refuse_write(std::size_t index) { refused_indices_.insert(index); }

 private:
  bool accept_next_write() const;

  std::vector<HostPasteboardItem> items_;
  std::int64_t change_count_ = 0;
  std::vector<HostPasteboardRead> reads_;
  std::vector<HostPasteboardWrite> writes_;
  std::size_t writes_made_ = 0;  // every write, also those the log no longer holds
  bool refuse_all_ = false;
  std::set<std::size_t> refused_indices_;
};

}  // namespace talvoro::platform
