/*
 * Guards the layout and the pointer with one mutex and hands out copies, so a caller's result is
 * unaffected when another thread sets a new layout.
 */
#include "platform/host/host_screens.hpp"

namespace talvoro::platform {

HostScreenLayout HostScreens::default_layout() {
  // In bottom-up coordinates the visible frame keeps y at 0 and loses its 25 points at the top:
  // 900 - 25 = 875.
  return HostScreenLayout{{HostScreen{HostRect{0, 0, 1440, 900}, HostRect{0, 0, 1440, 875}}}, 0};
}

std::vector<HostScreen> HostScreens::screens() const {
  std::lock_guard lock(mutex_);
  return layout_.screens;
}

std::optional<HostScreen> HostScreens::main_screen() const {
  std::lock_guard lock(mutex_);
  // `set_layout` stores any index, so the range is checked here: index 1 with one screen gives
  // none.
  if (!layout_.main || *layout_.main >= layout_.screens.size()) {
    return std::nullopt;
  }
  return layout_.screens[*layout_.main];
}

HostAxPoint HostScreens::pointer_location() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

void HostScreens::set_layout(HostScreenLayout layout) {
  std::lock_guard lock(mutex_);
  layout_ = std::move(layout);
}

HostScreenLayout HostScreens::layout() const {
  std::lock_guard lock(mutex_);
  return layout_;
}

void HostScreens::set_pointer_location(HostAxPoint location) {
  std::lock_guard lock(mutex_);
  pointer_ = location;
}

}  // namespace talvoro::platform
