#pragma once

// The log line of a launch that runs without the one-instance guard, as the guard writes it.

#include <string>
#include <string_view>

namespace talvoro::testing {

inline std::string unguarded_launch_line(std::string_view cause) {
  return "[single-instance] ⚠ the instance socket could not be set up: " + std::string(cause) +
         "; this launch runs without the one-instance guard";
}

}  // namespace talvoro::testing
