/*
 * Turns the stage times of a trace into millisecond spans; a time that is missing or does not
 * parse gives none instead of a misleading 0.
 */
#include "adapters/storage/trace_durations.hpp"

#include <algorithm>

#include "common/clock.hpp"

namespace talvoro::adapters::storage {

std::optional<std::uint64_t> duration_ms_between(const std::optional<std::string>& start,
                                                 const std::optional<std::string>& end) {
  if (!start || !end) {
    return std::nullopt;
  }
  const auto from = common::parse_rfc3339(*start);
  const auto to = common::parse_rfc3339(*end);
  if (!from || !to) {
    return std::nullopt;
  }
  // Clamped while still signed: -5 cast first would become 18446744073709551611.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, common::millis_between(*from, *to)));
}

std::optional<std::uint64_t> total_duration_ms(const core::PerfTrace& times) {
  // Latest stage first. The first end present decides alone: when it does not parse, no earlier
  // end is tried.
  for (const auto* end : {&times.inject_end_at, &times.organize_end_at, &times.asr_end_at, &times.record_end_at}) {
    if (end->has_value()) {
      return duration_ms_between(times.record_start_at, *end);
    }
  }
  return std::nullopt;
}

}  // namespace talvoro::adapters::storage
