#pragma once

// The captures of one front that still hold the caller's channels: a start's answer, and once that is
// delivered, the frames. The caller's receivers wait on its asynchronous runtime, so each sender a
// capture lets go of may post a completion there; the stop ends the captures and waits until none holds
// a channel any more before that runtime destroys its pending handlers (it does so without the lock a
// post takes). A capture's threads look at the end between their waits, which it cuts short.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace talvoro::platform::macos {

class CapturesInFlight {
 public:
  // One capture's share of the count, given up when destroyed. It goes with the start's answer sender
  // and is given up after it, by the capture that has let go of the frames by then. It never outlives
  // the front's shared state, which every thread carrying it holds.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class CapturesInFlight;
    explicit Hold(CapturesInFlight& owner) : owner_(&owner) {}
    void give_up();

    CapturesInFlight* owner_;
  };

  CapturesInFlight() = default;
  CapturesInFlight(const CapturesInFlight&) = delete;
  CapturesInFlight& operator=(const CapturesInFlight&) = delete;

  // A new capture's share; none once the captures were ended.
  std::optional<Hold> hold();

  // From now on every capture is asked to end, and no new one starts.
  void end();
  bool ended() const;
  // Waits `period` at most; true at once when the captures were ended (or are, during the wait).
  bool wait_for_end(std::chrono::milliseconds period) const;

  // True once no capture holds a share, waiting until `deadline` at the latest.
  bool released_by(std::chrono::steady_clock::time_point deadline) const;

 private:
  void release_one();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t held_ = 0;
  bool ended_ = false;
};

}  // namespace talvoro::platform::macos
