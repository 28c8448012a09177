#pragma once

// The keyboard hook for edit signals of other platforms. Here the key tap sends the edit signals, so
// this front installs nothing and only keeps its enabled setting.

#include <atomic>
#include <memory>

namespace talvoro::platform {

class WindowsKeyboardTrigger {
 public:
  static WindowsKeyboardTrigger start(bool enabled);

  bool enabled() const { return enabled_->load(); }

 private:
  explicit WindowsKeyboardTrigger(bool enabled) : enabled_(std::make_shared<std::atomic<bool>>(enabled)) {}

  std::shared_ptr<std::atomic<bool>> enabled_;
};

}  // namespace talvoro::platform
