#pragma once

// Work that holds a lock other processes share: an audio library's start opens the sound server's
// machine-wide database, whose lock a process ended in the middle leaves held, so that every later
// start on the machine blocks on it for ever. The process end waits for such work, for a bounded time:
// `std::exit` does so itself once a guard has been opened; a quick exit asks `wait_for_exit_guards`.

#include <chrono>

namespace talvoro::common {

// Open for as long as the guarded work runs.
class ExitGuard {
 public:
  ExitGuard();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
};

// Long enough for an audio library's start (milliseconds), short enough that a start blocked for ever
// barely delays the end.
inline constexpr std::chrono::milliseconds kExitGuardLimit{1000};

// Returns once no guard is open (true) or after `limit` (false, some guarded work still runs).
bool wait_for_exit_guards(std::chrono::milliseconds limit);

}  // namespace talvoro::common
