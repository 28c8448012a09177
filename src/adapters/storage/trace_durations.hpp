#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/domain_models/perf_trace.hpp"

namespace talvoro::adapters::storage {

// Whole milliseconds from `start` to `end` (fractions dropped, a negative span clamped to 0). None
// unless both are present RFC 3339 date-times with an offset.
std::optional<std::uint64_t> duration_ms_between(const std::optional<std::string>& start,
                                                 const std::optional<std::string>& end);

// From the recording's start to the end of the last stage the task reached: the first present of the
// inject, organize, recognition and recording ends. Only the stage times of `times` are read.
std::optional<std::uint64_t> total_duration_ms(const core::PerfTrace& times);

}  // namespace talvoro::adapters::storage
