/*
 * Holds the items and passes each write through the same three steps: decide whether it is
 * accepted, count it, log it. A refused write therefore still uses up an index and appears in the
 * log, but leaves the items alone. Reads are logged with whether plain text was there. The change
 * count moves in `clear`, and the two write methods leave it as it is.
 */
#include "platform/host/host_pasteboard.hpp"

#include <algorithm>
#include <iterator>

#include "platform/host/host_recent_log.hpp"

namespace talvoro::platform {

HostPasteboardItem HostPasteboardItem::plain_text(std::string text) {
  return HostPasteboardItem{{HostPasteboardRepresentation{std::string(kHostPasteboardTypeString), std::move(text)}}};
}

const std::string* HostPasteboardItem::data(std::string_view type) const {
  const auto found = std::ranges::find(representations, type, &HostPasteboardRepresentation::type);
  return found == representations.end() ? nullptr : &found->data;
}

void HostPasteboard::clear() {
  items_.clear();
  ++change_count_;
}

// `writes_made_` is the index of the coming write, so this must run before the counter moves. With
// index 1 refused, the first write passes, the second fails and the third passes.
bool HostPasteboard::accept_next_write() const {
  return !refuse_all_ && !refused_indices_.contains(writes_made_);
}

bool HostPasteboard::set_string(std::string_view text, std::chrono::steady_clock::time_point at) {
  const bool accepted = accept_next_write();
  ++writes_made_;
  host_log_append(writes_, HostPasteboardWrite{at, std::string(text), {}, accepted});
  if (!accepted) {
    return false;
  }
  if (items_.empty()) {
    items_.push_back(HostPasteboardItem::plain_text(std::string(text)));
    return true;
  }
  auto& representations = items_.front().representations;
  // Only the plain text is replaced; the item's other representations stay, and the new text goes
  // after them.
  std::erase_if(representations, [](const HostPasteboardRepresentation& representation) {
    return representation.type == kHostPasteboardTypeString;
  });
  representations.push_back(HostPasteboardRepresentation{std::string(kHostPasteboardTypeString), std::string(text)});
  return true;
}

bool HostPasteboard::write_items(std::vector<HostPasteboardItem> items, std::chrono::steady_clock::time_point at) {
  const bool accepted = accept_next_write();
  ++writes_made_;
  // The log takes a copy, because the items themselves are moved into the pasteboard below.
  host_log_append(writes_, HostPasteboardWrite{at, {}, items, accepted});
  if (!accepted) {
    return false;
  }
  std::ranges::move(items, std::back_inserter(items_));
  return true;
}

std::optional<std::string> HostPasteboard::string(HostPid reader, std::chrono::steady_clock::time_point at) {
  for (const auto& item : items_) {
    if (const std::string* text = item.data(kHostPasteboardTypeString)) {
      host_log_append(reads_, HostPasteboardRead{at, reader, true});
      return *text;
    }
  }
  host_log_append(reads_, HostPasteboardRead{at, reader, false});
  return std::nullopt;
}

std::vector<HostPasteboardItem> HostPasteboard::read_items(HostPid reader, std::chrono::steady_clock::time_point at) {
  const bool found_text = std::ranges::any_of(
      items_, [](const HostPasteboardItem& item) { return item.data(kHostPasteboardTypeString) != nullptr; });
  host_log_append(reads_, HostPasteboardRead{at, reader, found_text});
  return items_;
}

void HostPasteboard::set_items(std::vector<HostPasteboardItem> items) {
  // Called for its change count step; the old items would be replaced anyway.
  clear();
  items_ = std::move(items);
}

}  // namespace talvoro::platform
