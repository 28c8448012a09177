#pragma once

// A pause function for loops that sleep between rounds (the `/config` poll): it returns at once,
// records each pause asked for, and ends the loop by throwing `StopLoop` at the last allowed round.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/config_client/config_refresh_loop.hpp"

namespace talvoro::testing {

struct StopLoop : std::runtime_error {
  StopLoop() : std::runtime_error("loop stopped by the test") {}
};

class RecordedSleeps {
 public:
  // Pauses until `rounds` have been asked for; the last one throws.
  explicit RecordedSleeps(std::size_t rounds) : rounds_(rounds) {}

  core::ConfigSleep sleeper() {
    return [state = state_, rounds = rounds_](std::chrono::seconds pause) -> boost::asio::awaitable<void> {
      state->push_back(pause);
      if (state->size() >= rounds) {
        throw StopLoop();
      }
      co_return;
    };
  }

  // Read once the loop has ended.
  const std::vector<std::chrono::seconds>& pauses() const { return *state_; }

 private:
  std::size_t rounds_;
  std::shared_ptr<std::vector<std::chrono::seconds>> state_ = std::make_shared<std::vector<std::chrono::seconds>>();
};

}  // namespace talvoro::testing
