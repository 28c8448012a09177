#pragma once

// The values accessibility attributes hold in the desktop model: texts, integers, flags, ranges in
// UTF-16 units, points and sizes in screen points, and references to other elements.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace talvoro::platform {

using HostPid = std::int32_t;

struct HostAxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const HostAxRange&) const = default;
};

struct HostAxPoint {
  double x = 0;
  double y = 0;
  bool operator==(const HostAxPoint&) const = default;
};

struct HostAxSize {
  double width = 0;
  double height = 0;
  bool operator==(const HostAxSize&) const = default;
};

// An element of the accessibility tree: the system-wide element, an application, its focused window,
// or the focused text field in it.
struct HostAxElement {
  enum class Kind : std::uint8_t { SystemWide, Application, Window, Field };
  Kind kind = Kind::SystemWide;
  HostPid pid = 0;
  bool operator==(const HostAxElement&) const = default;
};

using HostAxValue = std::variant<std::string, std::int64_t, bool, HostAxRange, HostAxPoint, HostAxSize, HostAxElement>;

// Attribute names the model answers.
namespace ax_attribute {
inline constexpr std::string_view kFocusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view kFocusedApplication = "AXFocusedApplication";
inline constexpr std::string_view kFocusedWindow = "AXFocusedWindow";
inline constexpr std::string_view kWindow = "AXWindow";
inline constexpr std::string_view kTitle = "AXTitle";
inline constexpr std::string_view kPosition = "AXPosition";
inline constexpr std::string_view kSize = "AXSize";
inline constexpr std::string_view kValue = "AXValue";
inline constexpr std::string_view kNumberOfCharacters = "AXNumberOfCharacters";
inline constexpr std::string_view kPlaceholderValue = "AXPlaceholderValue";
inline constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view kSelectedText = "AXSelectedText";
}  // namespace ax_attribute

}  // namespace talvoro::platform
