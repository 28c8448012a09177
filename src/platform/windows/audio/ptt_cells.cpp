#include "platform/windows/audio/ptt_cells.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace talvoro::platform {

namespace {

// PTT_EPOCH: the instant every key-down is measured from, set on first use.
std::chrono::steady_clock::time_point ptt_epoch() {
  static const auto epoch = std::chrono::steady_clock::now();
  return epoch;
}

// PTT_DOWN_MICROS: microseconds from the epoch to the last key-down; 0 means none.
std::atomic<std::uint64_t> ptt_down_micros{0};

std::uint64_t micros_since_epoch() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - ptt_epoch()).count());
}

}  // namespace

void record_trigger_key_down() { ptt_down_micros.store(std::max<std::uint64_t>(1, micros_since_epoch())); }

std::uint64_t ms_since_trigger_key_down() {
  const std::uint64_t down = ptt_down_micros.load();
  if (down == 0) {
    return 0;
  }
  const std::uint64_t now = micros_since_epoch();
  return (now > down ? now - down : 0) / 1000;
}

}  // namespace talvoro::platform
