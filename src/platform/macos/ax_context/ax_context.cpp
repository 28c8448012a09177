/*
 * Asks the focused application about its text field and cuts the answer into the text before, in
 * and after the selection. `read_context` and `read_full_text` pass the same gates in the same
 * order: permission, focused element, window title, character count, and only then the value. The
 * range counts UTF-16 units while the value is UTF-8, so offsets are converted before slicing.
 * Every attribute is a request of its own and the text may change in between, so range, value and
 * selected text are checked against each other. No state is kept between calls.
 */
#include "platform/macos/ax_context/ax_context.hpp"


#include "common/log.hpp"
#include "common/saturating.hpp"
#include "common/utf16.hpp"
#include "common/utf8.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"
#include "platform/input_context_filter/input_context_filter.hpp"

namespace talvoro::platform {
namespace {

namespace attr = ax_attribute;

std::optional<std::string> as_string(const std::optional<HostAxValue>& value) {
  if (value && std::holds_alternative<std::string>(*value)) {
    return std::get<std::string>(*value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const std::optional<HostAxValue>& value) {
  if (value && std::holds_alternative<std::int64_t>(*value)) {
    return std::get<std::int64_t>(*value);
  }
  return std::nullopt;
}

// A value of another type reads the same as a missing one, so callers have a single failure to
// handle.
template <typename T>
std::optional<T> as(const std::optional<HostAxValue>& value) {
  if (value && std::holds_alternative<T>(*value)) {
    return std::get<T>(*value);
  }
  return std::nullopt;
}

std::optional<HostAxSize> as_cgsize(const std::optional<HostAxValue>& value) { return as<HostAxSize>(value); }

// A negative count is no evidence about the text and is treated like a missing one: -1 gives
// Unknown, 0 gives Zero, 12 gives Positive.
CharacterCountState count_state(std::optional<std::int64_t> count) {
  if (!count || *count < 0) {
    return CharacterCountState::Unknown;
  }
  return *count == 0 ? CharacterCountState::Zero : CharacterCountState::Positive;
}

// A field that shows its placeholder counts as empty: true (after the log line) when it does.
bool placeholder_filtered(std::string_view surface, std::optional<std::int64_t> count,
                          const std::optional<std::string>& placeholder, std::string_view value) {
  const auto reason = placeholder_filter_reason(
      count_state(count), placeholder ? std::optional<std::string_view>(*placeholder) : std::nullopt, value);
  if (!reason) {
    return false;
  }
  common::log::write("[ax_context] placeholder filtered: surface={}, evidence={}", surface,
                     common::variant_name(*reason));
  return true;
}

void log_negative_range() { common::log::write("[ax_context] AXSelectedTextRange 含负值 → Failed"); }
void log_range_out_of_bounds() {
  common::log::write("[ax_context] AXSelectedTextRange 越界（range 与 AXValue 不一致）→ Failed");
}

// A successful read of an empty field, unlike `UiaContext::failed()`: the caret is known to be
// there, with no text around it.
UiaContext empty_text_context() { return UiaContext{{}, {}, {}, InsertMode::Append, UiaProbeSource::TextPattern}; }

}  // namespace

std::optional<HostAxValue> AxContext::copy_attr(const HostAxElement& element, std::string_view name) {
  return desktop_.ax_copy_attribute(element, name);
}

std::optional<std::string> AxContext::copy_string(const HostAxElement& element, std::string_view name) {
  return as_string(copy_attr(element, name));
}

std::optional<HostAxElement> AxContext::copy_element(const HostAxElement& element, std::string_view name) {
  return as<HostAxElement>(copy_attr(element, name));
}

HostAxElement AxContext::with_timeout(HostAxElement element) {
  desktop_.ax_set_messaging_timeout(element, kMessagingTimeoutSeconds);
  return element;
}

// The timeout is set twice because the system-wide element and the focused element it returns are
// asked separately.
std::optional<HostAxElement> AxContext::focused_element() {
  const HostAxElement system_wide = with_timeout(desktop_.ax_system_wide());
  const auto focused = copy_element(system_wide, attr::kFocusedUIElement);
  if (!focused) {
    return std::nullopt;
  }
  return with_timeout(*focused);
}

// True only on a match; a window or title that cannot be read gives false, and the caller goes on.
bool AxContext::focused_window_title_is_sensitive(const HostAxElement& element) {
  const auto window = copy_element(element, attr::kWindow);
  if (!window) {
    return false;
  }
  const auto title = copy_string(*window, attr::kTitle);
  if (!title) {
    return false;
  }
  if (!core::is_sensitive_window("", common::utf8::trim(*title))) {
    return false;
  }
  common::log::write("[ax_context] 焦点窗口标题命中敏感关键词 → 跳过读取");
  return true;
}

UiaContext AxContext::read_context() {
  if (!desktop_.ax_is_trusted()) {
    common::log::write("[ax_context] 辅助功能未授权 → 光标上下文降级(Failed)");
    return UiaContext::failed();
  }
  const auto element = focused_element();
  if (!element) {
    common::log::write("[ax_context] 焦点元素不可得（无文本焦点或 app 不暴露 AX）→ Failed");
    return UiaContext::failed();
  }
  if (focused_window_title_is_sensitive(*element)) {
    return UiaContext::failed();
  }
  // Asked before the value, so that an oversized text is not copied at all. Exactly 500,000 units
  // still pass, and a missing count does not stop the read.
  const auto count = as_i64(copy_attr(*element, attr::kNumberOfCharacters));
  if (count && *count > kMaxContextUtf16) {
    common::log::write("[ax_context] 焦点元素文本超限（utf16>{}）→ Failed", kMaxContextUtf16);
    return UiaContext::failed();
  }
  const auto placeholder = copy_string(*element, attr::kPlaceholderValue);
  const auto value = copy_string(*element, attr::kValue);
  const auto range = as<HostAxRange>(copy_attr(*element, attr::kSelectedTextRange));
  // Without a range the caret's place is unknown. A readable value is then reported only through
  // the probe source, with none of its text.
  if (!range) {
    if (!value) {
      return UiaContext::failed();
    }
    common::log::write("[ax_context] AXValue 可读但无 AXSelectedTextRange → ValuePattern(仅遥测)");
    return UiaContext{{}, {}, {}, InsertMode::Append, UiaProbeSource::ValuePattern};
  }
  if (!value) {
    return UiaContext::failed();
  }
  // A bare caret (length 0) selects nothing, so the selected text is not requested and the
  // comparison with the slice below is skipped.
  const std::optional<std::string> reported_selection =
      range->length >= 1 ? copy_string(*element, attr::kSelectedText) : std::nullopt;

  // In an empty text only the range 0, 0 is possible; anything else contradicts the value.
  if (value->empty()) {
    if (range->location < 0 || range->length < 0) {
      log_negative_range();
      return UiaContext::failed();
    }
    if (range->location == 0 && range->length == 0) {
      return empty_text_context();
    }
    log_range_out_of_bounds();
    return UiaContext::failed();
  }
  // Comes before the remaining range checks: a field showing its placeholder counts as empty even
  // if its range does not fit the placeholder text.
  if (placeholder_filtered("context", count, placeholder, *value)) {
    return empty_text_context();
  }
  if (range->location < 0 || range->length < 0) {
    log_negative_range();
    return UiaContext::failed();
  }
  // The casts rely on the negative check above, as -1 would otherwise become 2^64 - 1.
  const auto location = static_cast<std::uint64_t>(range->location);
  const auto length = static_cast<std::uint64_t>(range->length);
  const std::uint64_t end_units = common::saturating_add(location, length);
  if (end_units > common::utf16::length(*value)) {
    log_range_out_of_bounds();
    return UiaContext::failed();
  }
  // Example: "aéb" is 3 units but 4 bytes. Location 1 and length 1 give start 1 and end 3, so the
  // slice is "é", with "a" before it and "b" after it. The `max` keeps `end - start` from wrapping
  // below zero.
  const std::size_t start = common::utf16::byte_offset_at(*value, location);
  const std::size_t end = std::max(start, common::utf16::byte_offset_at(*value, end_units));
  const std::string_view text(*value);
  const std::string_view slice = text.substr(start, end - start);
  // The whole slice is compared, before it is shortened to `kMaxSelectedChars`. An application
  // that reports no selected text is accepted on its range alone.
  if (reported_selection && *reported_selection != slice) {
    // The application counts its range in other units than UTF-16: nothing it says can be trusted.
    common::log::write("[ax_context] AXSelectedText 与切片不一致（坐标系分歧）→ Failed");
    return UiaContext::failed();
  }

  UiaContext context;
  // Long text is cut on the side away from the selection: the tail of what precedes it, the head
  // of what follows. Empty parts stay unset, which the choice of mode below depends on for
  // `after`.
  if (start > 0) {
    context.before = uia_context::tail_cp(text.substr(0, start), kMaxBeforeChars);
  }
  if (!slice.empty()) {
    context.selected = uia_context::head_cp(slice, kMaxSelectedChars);
  }
  if (end < text.size()) {
    context.after = uia_context::head_cp(text.substr(end), kMaxAfterChars);
  }
  // A selection decides first, then whether text follows. In "abc", a caret at 1 gives Insert and
  // a caret at 3 gives Append.
  context.mode = !slice.empty() ? InsertMode::ReplaceSelection : context.after ? InsertMode::Insert : InsertMode::Append;
  context.probe = UiaProbeSource::TextPattern;
  return context;
}

// Needs no range, so a field that hides its selection can still be read. Every refusal gives
// nothing, without telling the caller which gate stopped it.
std::optional<std::string> AxContext::read_full_text() {
  if (!desktop_.ax_is_trusted()) {
    return std::nullopt;
  }
  const auto element = focused_element();
  if (!element || focused_window_title_is_sensitive(*element)) {
    return std::nullopt;
  }
  const auto count = as_i64(copy_attr(*element, attr::kNumberOfCharacters));
  if (count && *count > kMaxFullTextUtf16) {
    return std::nullopt;
  }
  const auto placeholder = copy_string(*element, attr::kPlaceholderValue);
  auto value = copy_string(*element, attr::kValue);
  if (!value) {
    return std::nullopt;
  }
  if (!value->empty() && placeholder_filtered("full_text", count, placeholder, *value)) {
    return std::nullopt;
  }
  // Trimming only decides whether there is any text; the value is returned with its outer white
  // space intact.
  if (common::utf8::trim(*value).empty()) {
    return std::nullopt;
  }
  return value;
}

// Goes through the focused application rather than the focused element, so it also works when no
// text field has the focus. Position and size must both be readable, and a frame without a
// positive width and height gives nothing.
std::optional<WindowFrame> AxContext::focused_window_frame() {
  if (!desktop_.ax_is_trusted()) {
    return std::nullopt;
  }
  const HostAxElement system_wide = with_timeout(desktop_.ax_system_wide());
  const auto application = copy_element(system_wide, attr::kFocusedApplication);
  if (!application) {
    return std::nullopt;
  }
  const auto window = copy_element(with_timeout(*application), attr::kFocusedWindow);
  if (!window) {
    return std::nullopt;
  }
  const HostAxElement timed_window = with_timeout(*window);
  const auto position = as<HostAxPoint>(copy_attr(timed_window, attr::kPosition));
  if (!position) {
    return std::nullopt;
  }
  const auto size = as_cgsize(copy_attr(timed_window, attr::kSize));
  if (!size || size->width <= 0 || size->height <= 0) {
    return std::nullopt;
  }
  return WindowFrame{position->x, position->y, size->width, size->height};
}

}  // namespace talvoro::platform
