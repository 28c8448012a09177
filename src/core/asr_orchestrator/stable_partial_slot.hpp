#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace talvoro::core {

// The latest stable partial text of a streaming recognition, written by the recognition while it
// streams and read by the runtime after it ended. One per recording, shared between the two.
class StablePartialSlot {
 public:
  void replace(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace talvoro::core
