#pragma once

// The frontmost application on macOS: taking a snapshot of it, and bringing an application (or this
// program) to the front with the polling the system needs before a switch shows. Every call may block
// its thread while it polls (`activate_app` up to 900 ms): callers on the runtime's task go through
// the blocking pool (`focus_on_pool.hpp`).

#include <string_view>

#include "platform/host/host_desktop.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"

namespace talvoro::platform {

class MacFocus final : public WindowsFocusProvider {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{50};
  static constexpr int kActivationPolls = 4;
  static constexpr int kFrontmostPolls = 6;

  explicit MacFocus(HostDesktop& desktop) : desktop_(desktop) {}

  // The frontmost application, even when it is this program; the default snapshot without one.
  core::FocusSnapshot capture_frontmost() override;
  // Direct activation, then activation from this program, then the two-step hand-over through this
  // program; false for an empty or "unknown" identity or an application that is not running.
  bool activate_app(const core::FocusSnapshot& target) override;

  // The frontmost application's bundle identifier equals `bundle_id` byte for byte.
  bool frontmost_matches(std::string_view bundle_id);
  bool frontmost_self();
  // `frontmost_matches` within 6 polls of 50 ms.
  bool poll_frontmost(std::string_view bundle_id);
  bool activate_self();
  // Posted when the agent card hides: gives the focus back to the previous application if this program
  // is in front. Acts only on the main thread.
  void deactivate_job();

 private:
  // Up to `polls` times: sleep one interval, then check.
  template <typename Check>
  bool poll(int polls, Check check);

  HostDesktop& desktop_;
};

}  // namespace talvoro::platform
