#pragma once

#include <chrono>
#include <string>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/press_type.hpp"

namespace talvoro::core {

// A text that could not be inserted, kept with the focus it was meant for until the user resumes it.
struct WaitingInsertPayload {
  std::string trace_id{};
  std::string text{};
  FocusSnapshot focus{};
  std::chrono::steady_clock::time_point created_at{};
  PressType press_type = PressType::Short;  // of the task that could not insert

  bool operator==(const WaitingInsertPayload&) const = default;
};

// A waiting insert older than this is stale: it is neither resumed nor shown again.
inline constexpr std::chrono::seconds kWaitingInsertMaxAge{300};

// Exactly the limit still counts as fresh.
inline bool is_waiting_insert_expired(const WaitingInsertPayload& payload, std::chrono::steady_clock::time_point now) {
  return now - payload.created_at > kWaitingInsertMaxAge;
}

}  // namespace talvoro::core
