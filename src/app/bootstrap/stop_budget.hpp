#pragma once

// The bound of every stop, the tray's quit and the stop signals alike. A watchdog started with the
// request ends the process `kStopWatchdog` after it whatever the stop is doing; the orderly steps that
// have limits of their own fit inside that, with room left for those that have none (the event loop's
// end, the plugins' stop, the database's close), so that a slow but healthy stop is never cut off in
// the middle of the queued writes. The end itself, orderly or not, may add the exit guard's wait
// (`common::kExitGuardLimit`) for an audio library's start still running.

#include <chrono>

#include "common/async_runtime/shutdown_limits.hpp"

namespace talvoro::app::bootstrap {

inline constexpr std::chrono::milliseconds kStopWatchdog{3000};
// The quit's wait for the audio ducking's lock, before it asks the event loop to end.
inline constexpr std::chrono::milliseconds kQuitDuckingWait{500};
// The local bridge's clients: how long the answers made or still owed have to go out once it closes.
inline constexpr std::chrono::milliseconds kBridgeStopDrain{250};
// The runtime's tasks (the command loop, the `/config` poll, the update wake), aborted together, and
// the microphone's captures, ended meanwhile and waited for until they let go of the runtime's channels.
inline constexpr std::chrono::milliseconds kRuntimeTasksStopLimit{500};
// The asynchronous runtime's drain of the queued writes and the joins of its threads.
inline constexpr common::RuntimeShutdownLimits kRuntimeShutdownLimits{};
// What the steps without a limit of their own get at least.
inline constexpr std::chrono::milliseconds kUnboundedStepsRoom{200};

inline constexpr std::chrono::milliseconds kOrderlyStopLimit =
    kQuitDuckingWait + kBridgeStopDrain + kRuntimeTasksStopLimit + kRuntimeShutdownLimits.total();
static_assert(kOrderlyStopLimit + kUnboundedStepsRoom <= kStopWatchdog,
              "the watchdog would cut off an orderly stop that keeps to its limits");

}  // namespace talvoro::app::bootstrap
