#pragma once

// What the tests of the one-instance guard share: the log line of a launch that runs without the guard,
// as the guard writes it, the ways a launch finds the guard's lock out of its reach, and when launches
// began to look for the running instance.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/file_lock.hpp"

namespace talvoro::testing {

inline std::string unguarded_launch_line(std::string_view cause) {
  return "[single-instance] ⚠ the instance socket could not be set up: " + std::string(cause) +
         "; this launch runs without the one-instance guard";
}

// Takes the lock file `lock` (made when missing) and holds its lock, as a launch stalled in its start
// would, for as long as what it returns lives; none, with a failed test, when it cannot.
std::optional<framework::FileLock> hold_instance_lock(const std::filesystem::path& lock);

// Something that keeps every launch from the lock file `lock`, and the lock held meanwhile, if it is.
struct LockOutOfReach {
  const char* label;
  std::function<std::optional<framework::FileLock>(const std::filesystem::path& lock)> arrange;
};
void PrintTo(const LockOutOfReach& lock, std::ostream* out);

// Its lock held by another process, and a folder in place of the file.
std::vector<LockOutOfReach> locks_out_of_reach();

// When each of the launches `pids` began to look for the running instance, as seen from outside, so that
// the time a launch took to start (long for many at once under a sanitizer on a loaded machine) is not
// counted: the first moment it holds the guard's lock file `lock` or a socket open, which its look does
// first and nothing before it in a launch does. Watched every few milliseconds from construction until
// the object goes; a moment is never early, only late by the pause and whatever holds the watch up.
class InstanceLooks {
 public:
  using Clock = std::chrono::steady_clock;

  InstanceLooks(const std::vector<pid_t>& pids, const std::filesystem::path& lock);
  ~InstanceLooks();
  InstanceLooks(const InstanceLooks&) = delete;
  InstanceLooks& operator=(const InstanceLooks&) = delete;

  // When `pid` was first seen looking; none while it has not been.
  std::optional<Clock::time_point> of(pid_t pid);

 private:
  std::mutex mutex_;
  std::map<pid_t, Clock::time_point> seen_;
  std::jthread watch_;  // last: it uses the members above
};

}  // namespace talvoro::testing
