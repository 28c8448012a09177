#pragma once

// The desktop model on a manual clock: every sleep of the code under test moves the clock forward at
// once (and is recorded), so polls and paste waits run in no real time while their timing stays
// visible in the model's time stamps.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_desktop.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::testing {

class DesktopModel {
 public:
  DesktopModel();

  // Launches an application with a window and a focused text field holding `value` (caret at its end)
  // and brings it to the front.
  platform::HostPid open_editor(std::string bundle_id, std::string name, std::string value = "",
                                std::string window_title = "Document");
  // Launches an application without a text field, behind the others.
  platform::HostPid launch_background(std::string bundle_id, std::string name);

  // Time on the model's clock since the fixture was made.
  std::chrono::milliseconds elapsed() const;
  std::chrono::milliseconds since_start(std::chrono::steady_clock::time_point at) const;
  std::vector<std::chrono::milliseconds> sleeps() const;
  std::chrono::milliseconds slept() const;

  std::string field_value(platform::HostPid pid);

  ManualClock clock;
  platform::HostDesktop desktop;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::chrono::steady_clock::time_point start_;
  platform::HostPid next_pid_ = 500;
};

}  // namespace talvoro::testing
