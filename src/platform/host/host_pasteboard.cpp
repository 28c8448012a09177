#include "platform/host/host_pasteboard.hpp"

#include <algorithm>

namespace talvoro::platform {

void HostPasteboard::clear() { items_.clear(); }

bool HostPasteboard::set_string(std::string_view text, std::chrono::steady_clock::time_point at) {
  const bool accepted = !refuse_all_ && !refused_indices_.contains(writes_.size());
  writes_.push_back(HostPasteboardWrite{at, std::string(text), accepted});
  if (!accepted) {
    return false;
  }
  std::erase_if(items_, [](const HostPasteboardItem& item) { return item.type == HostPasteboardType::PlainText; });
  items_.push_back(HostPasteboardItem{HostPasteboardType::PlainText, std::string(text)});
  return true;
}

std::optional<std::string> HostPasteboard::string(HostPid reader, std::chrono::steady_clock::time_point at) {
  const auto found = std::ranges::find(items_, HostPasteboardType::PlainText, &HostPasteboardItem::type);
  reads_.push_back(HostPasteboardRead{at, reader, found != items_.end()});
  if (found == items_.end()) {
    return std::nullopt;
  }
  return found->data;
}

}  // namespace talvoro::platform
