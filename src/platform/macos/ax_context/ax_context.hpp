#pragma once

// Accessibility reads of the focused text field: the text around the caret, the whole value, and the
// focused window's frame. Each call blocks while the focused application answers (each element gets a
// 0.1 s messaging timeout), so they run on the blocking pool. Sensitive windows, placeholders and
// oversized fields read as nothing. No text read here is ever logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host_desktop.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::platform {

struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowFrame&) const = default;
};

class AxContext final : public BlockingContextReads {
 public:
  static constexpr double kMessagingTimeoutSeconds = 0.1;
  static constexpr std::int64_t kMaxContextUtf16 = 500'000;
  static constexpr std::int64_t kMaxFullTextUtf16 = 10'000;
  static constexpr std::size_t kMaxBeforeChars = 200;
  static constexpr std::size_t kMaxAfterChars = 200;
  static constexpr std::size_t kMaxSelectedChars = 2000;

  explicit AxContext(HostDesktop& desktop) : desktop_(desktop) {}

  UiaContext read_context() override;
  std::optional<std::string> read_full_text() override;
  std::optional<WindowFrame> focused_window_frame();

  std::optional<HostAxElement> focused_element();
  bool focused_window_title_is_sensitive(const HostAxElement& element);

 private:
  std::optional<HostAxValue> copy_attr(const HostAxElement& element, std::string_view name);
  std::optional<std::string> copy_string(const HostAxElement& element, std::string_view name);
  std::optional<HostAxElement> copy_element(const HostAxElement& element, std::string_view name);
  // Sets the messaging timeout on an element before it is asked anything.
  HostAxElement with_timeout(HostAxElement element);

  HostDesktop& desktop_;
};

}  // namespace talvoro::platform
