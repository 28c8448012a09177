/*
 * Edits a UTF-8 string while the selection is kept in UTF-16 units, so each edit converts the
 * selection to byte offsets, changes the bytes and converts the new caret back. `selected_bytes`
 * is the one way in and also tames out-of-range selections.
 */
#include "platform/host/host_text_field.hpp"

#include <algorithm>

#include "common/graphemes.hpp"
#include "common/utf16.hpp"

namespace talvoro::platform {

HostTextField::HostTextField(std::string initial) : value(std::move(initial)) { move_caret_to_end(); }

std::optional<HostAxValue> HostTextField::attribute(std::string_view name) const {
  // An override wins over the real state, and one that holds no value makes the attribute read as
  // missing.
  if (const auto found = overrides.find(name); found != overrides.end()) {
    return found->second;
  }
  const bool placeholder_shown = reports_placeholder_as_value && value.empty() && placeholder;
  if (name == ax_attribute::kValue) {
    return HostAxValue(placeholder_shown ? *placeholder : value);
  }
  if (name == ax_attribute::kNumberOfCharacters) {
    // Counts the real value even when the placeholder is reported in its place, so such a field
    // shows text with a count of 0.
    return HostAxValue(static_cast<std::int64_t>(common::utf16::length(value)));
  }
  if (name == ax_attribute::kPlaceholderValue) {
    return placeholder ? std::optional<HostAxValue>(*placeholder) : std::nullopt;
  }
  if (name == ax_attribute::kSelectedTextRange) {
    return HostAxValue(selection);
  }
  if (name == ax_attribute::kSelectedText) {
    const auto [begin, end] = selected_bytes();
    return HostAxValue(value.substr(begin, end - begin));
  }
  return std::nullopt;
}

void HostTextField::move_caret_to_end() { set_caret_at_byte(value.size()); }

void HostTextField::select_bytes(std::size_t begin, std::size_t end) {
  // In "a😀" the emoji takes bytes 1 to 5 but two UTF-16 units, so selecting those bytes gives
  // location 1, length 2.
  const auto from = static_cast<std::int64_t>(common::utf16::units_before(value, begin));
  const auto to = static_cast<std::int64_t>(common::utf16::units_before(value, end));
  selection = HostAxRange{from, to - from};
}

std::pair<std::size_t, std::size_t> HostTextField::selected_bytes() const {
  const auto location = static_cast<std::uint64_t>(std::max<std::int64_t>(selection.location, 0));
  const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(selection.length, 0));
  const std::size_t begin = common::utf16::byte_offset_at(value, location);
  // Keeping the end at or after the beginning stops the callers' `end - begin` from wrapping
  // around.
  const std::size_t end = std::max(begin, common::utf16::byte_offset_at(value, location + length));
  return {begin, end};
}

void HostTextField::set_caret_at_byte(std::size_t offset) {
  set_caret_utf16(static_cast<std::int64_t>(common::utf16::units_before(value, offset)));
}

void HostTextField::insert(std::string_view text) {
  const auto [begin, end] = selected_bytes();
  value.replace(begin, end - begin, text);
  // `begin` still holds after the replacement, as only bytes from there on changed: "abc" with "b"
  // selected and "xy" inserted becomes "axyc", caret at byte 3.
  set_caret_at_byte(begin + text.size());
}

void HostTextField::delete_backward() {
  auto [begin, end] = selected_bytes();
  if (begin == end) {
    if (begin == 0) {
      return;
    }
    // One Backspace removes the whole user-perceived character before the caret.
    const auto bounds = common::graphemes::boundaries(std::string_view(value).substr(0, begin));
    // The last boundary is the caret itself, so the one before it starts the character to remove.
    // The prefix is not empty here, as a caret at 0 has returned already.
    begin = bounds[bounds.size() - 2];
  }
  value.erase(begin, end - begin);
  set_caret_at_byte(begin);
}

}  // namespace talvoro::platform
