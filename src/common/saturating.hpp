#pragma once

// Rounding a floating value into a signed 32-bit integer: halves away from zero, saturating at the
// type's ends (NaN goes to the lower end).

#include <cmath>
#include <cstdint>
#include <limits>

namespace talvoro::common {

inline std::int32_t round_to_i32(double value) {
  const double rounded = std::round(value);
  if (!(rounded > std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (!(rounded < std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace talvoro::common
