#pragma once

#include <chrono>

namespace talvoro::core {

// Every time limit of a streaming recognition run. The defaults are the service's contract; tests
// shorten them instead of waiting for real seconds.
struct StreamingTimings {
  // Pause before the second connect when the first one (or a failed ready phase) gave up.
  std::chrono::milliseconds reconnect_delay{150};
  // Longest wait for the session's first event after connecting.
  std::chrono::milliseconds ready_timeout{6000};
  // Longest wait for each next event once the finish message is out; every event starts a new wait.
  std::chrono::milliseconds final_event_timeout{5000};
  // Longest wait for the final in all, however many events keep coming: a service that sends partials
  // for ever must not hold the task in transcribing.
  std::chrono::milliseconds final_wait_limit{15000};
};

}  // namespace talvoro::core
