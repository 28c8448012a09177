/*
 * Polls a condition, yielding the thread between checks, until it holds or a steady-clock deadline
 * passes.
 */
#include "support/eventually.hpp"

#include <thread>

namespace talvoro::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // The condition comes before the clock, so even a zero limit tests it once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace talvoro::testing
