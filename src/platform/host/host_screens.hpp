#pragma once

// The screens of the desktop model as the window system describes them: each with its frame and its
// visible frame (the frame less the menu bar and the Dock), in the system's bottom-up coordinates whose
// origin is the primary screen's bottom-left corner. The first screen is the primary one; the main
// screen (the one holding the key window) is one of them, or none. The mouse pointer's location is
// kept in top-left global coordinates, as the event system reports it. Thread-safe.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/host/host_accessibility_values.hpp"

namespace talvoro::platform {

struct HostRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const HostRect&) const = default;
};

struct HostScreen {
  HostRect frame;
  HostRect visible_frame;
  bool operator==(const HostScreen&) const = default;
};

struct HostScreenLayout {
  std::vector<HostScreen> screens;  // the primary screen first
  std::optional<std::size_t> main;  // index into `screens`; none: no main screen
  bool operator==(const HostScreenLayout&) const = default;
};

class HostScreens {
 public:
  // One 1440 x 900 screen with a 25-point menu bar and the Dock hidden, main and primary.
  static HostScreenLayout default_layout();

  HostScreens() = default;

  // What the code asks.
  std::vector<HostScreen> screens() const;
  std::optional<HostScreen> main_screen() const;
  HostAxPoint pointer_location() const;

  // What tests and the bridge set. A main index past the list means no main screen.
  void set_layout(HostScreenLayout layout);
  HostScreenLayout layout() const;
  void set_pointer_location(HostAxPoint location);

 private:
  mutable std::mutex mutex_;
  HostScreenLayout layout_ = default_layout();
  HostAxPoint pointer_{720, 450};
};

}  // namespace talvoro::platform
