#pragma once

#include <string>
#include <vector>

namespace talvoro::core {

// One representation of a pasteboard item: its type name (such as "public.utf8-plain-text",
// "public.rtf", "public.png", "public.file-url") and its bytes.
struct ClipboardRepresentation {
  std::string type{};
  std::string data{};

  bool operator==(const ClipboardRepresentation&) const = default;
};

// One pasteboard item: the same content in each representation its writer offered, in the writer's
// order of preference. A copied rich text is one item (rich text and plain text), a list of files one
// item per file.
struct ClipboardItem {
  std::vector<ClipboardRepresentation> representations{};

  bool operator==(const ClipboardItem&) const = default;
};

}  // namespace talvoro::core
