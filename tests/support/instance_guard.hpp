#pragma once

// What the tests of the one-instance guard share: the log line of a launch that runs without the guard,
// as the guard writes it, and the ways a launch finds the guard's lock out of its reach.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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

}  // namespace talvoro::testing
