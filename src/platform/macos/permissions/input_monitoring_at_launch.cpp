/*
 * Keeps one process-wide answer that the first record call fixes; until then a read gives false,
 * the same as denied.
 */
#include "platform/macos/permissions/input_monitoring_at_launch.hpp"

#include <atomic>
#include <cstdint>

namespace talvoro::platform::macos::permissions {
namespace {

enum : std::uint8_t { kUnset, kDenied, kGranted };
std::atomic<std::uint8_t> snapshot{kUnset};  // INPUT_MONITORING_AT_LAUNCH

}  // namespace

void record_input_monitoring_at_launch(bool granted) {
  std::uint8_t unset = kUnset;
  // Succeeds only from kUnset, so even concurrent calls cannot replace the first answer.
  snapshot.compare_exchange_strong(unset, granted ? kGranted : kDenied);
}

bool input_monitoring_at_launch() { return snapshot.load() == kGranted; }

}  // namespace talvoro::platform::macos::permissions
