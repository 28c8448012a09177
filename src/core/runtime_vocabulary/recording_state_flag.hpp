#pragma once

#include <atomic>
#include <cstdint>

namespace talvoro::core {

// The one piece of task state read outside the runtime: the task coordinator writes it, the key tap
// reads it on its own thread to choose between start, stop and a busy hint. A single atomic byte, no
// lock; a reader may see it one transition late.
class RecordingStateFlag {
 public:
  enum Value : std::uint8_t {
    kNoTask = 0,
    kRecording = 1,
    kBusy = 2,  // a task exists in any state other than Recording
  };

  Value load() const { return static_cast<Value>(value_.load(std::memory_order_acquire)); }
  void store(Value value) { value_.store(value, std::memory_order_release); }

 private:
  std::atomic<std::uint8_t> value_{kNoTask};
};

}  // namespace talvoro::core
