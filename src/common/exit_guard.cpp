/*
 * Keeps a process-wide count of open guards under one mutex and lets the process end wait until it
 * reaches zero or the time is up. Constructors raise the count, destructors lower it and wake the
 * waiters.
 */
#include "common/exit_guard.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace talvoro::common {
namespace {

struct OpenGuards {
  std::mutex mutex;
  std::condition_variable closed;
  std::size_t count = 0;
};

// Never destroyed: the process end asks after static destructors may already have run.
OpenGuards& open_guards() {
  static auto* guards = new OpenGuards;
  return *guards;
}

}  // namespace

ExitGuard::ExitGuard() {
  // A function-local static is initialised once even when threads race here, so the exit handler
  // is registered a single time.
  static const bool exit_waits = std::atexit([] { wait_for_exit_guards(kExitGuardLimit); }) == 0;
  (void)exit_waits;
  auto& guards = open_guards();
  std::lock_guard lock(guards.mutex);
  ++guards.count;
}

ExitGuard::~ExitGuard() {
  auto& guards = open_guards();
  {
    std::lock_guard lock(guards.mutex);
    --guards.count;
  }
  guards.closed.notify_all();
}

bool wait_for_exit_guards(std::chrono::milliseconds limit) {
  auto& guards = open_guards();
  std::unique_lock lock(guards.mutex);
  // The count is tested before any waiting, so with no guard open this returns true at once.
  return guards.closed.wait_for(lock, limit, [&] { return guards.count == 0; });
}

}  // namespace talvoro::common
