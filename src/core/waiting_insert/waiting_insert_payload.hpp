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

}  // namespace talvoro::core
