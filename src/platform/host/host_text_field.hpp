#pragma once

// A focused text field of the desktop model: its UTF-8 value with the selection in UTF-16 units (as
// accessibility reports it), its placeholder and its window, edited the way a text field edits:
// a paste replaces the selection, a Backspace deletes the selection or one grapheme cluster.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host_accessibility_values.hpp"

namespace talvoro::platform {

struct HostWindow {
  std::optional<std::string> title;
  std::optional<HostAxPoint> position;
  std::optional<HostAxSize> size;
};

class HostTextField {
 public:
  HostTextField() = default;
  // The caret goes to the end of `value`.
  explicit HostTextField(std::string value);

  std::string value;
  HostAxRange selection{};  // UTF-16 units; may be set to anything, an edit first clamps it to the value
  std::optional<std::string> placeholder;
  // An empty field that reports its placeholder as its value while counting 0 characters, as some
  // applications do.
  bool reports_placeholder_as_value = false;
  // Attributes that answer differently from the state above: a value, or none for a missing one.
  std::map<std::string, std::optional<HostAxValue>, std::less<>> overrides;

  // The attribute as accessibility reads it; none when the field has no such attribute.
  std::optional<HostAxValue> attribute(std::string_view name) const;

  void set_caret_utf16(std::int64_t position) { selection = HostAxRange{position, 0}; }
  void move_caret_to_end();
  // Selects the characters between the UTF-8 byte offsets (character boundaries).
  void select_bytes(std::size_t begin, std::size_t end);

  void insert(std::string_view text);
  void delete_backward();

 private:
  // The selection as byte offsets of the value, clamped and moved to character boundaries.
  std::pair<std::size_t, std::size_t> selected_bytes() const;
  void set_caret_at_byte(std::size_t offset);
};

}  // namespace talvoro::platform
