#pragma once

// Arithmetic that stops at a type's ends instead of wrapping.

#include <cmath>
#include <cstdint>
#include <limits>

namespace talvoro::common {

// Rounding a floating value into a signed 32-bit integer: halves away from zero, saturating at the
// type's ends (NaN goes to the lower end).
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

// `a + b`, or the largest value where the sum would wrap.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace talvoro::common
