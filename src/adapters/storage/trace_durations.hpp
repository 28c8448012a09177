#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvoro::adapters::storage {

// Whole milliseconds from `start` to `end` (fractions dropped, a negative span clamped to 0). None
// unless both are present RFC 3339 date-times with an offset.
std::optional<std::uint64_t> duration_ms_between(const std::optional<std::string>& start,
                                                 const std::optional<std::string>& end);

// The stage times of one timing-trace row, as stored.
struct TraceTimes {
  std::optional<std::string> record_start_at;
  std::optional<std::string> record_end_at;
  std::optional<std::string> asr_start_at;
  std::optional<std::string> asr_end_at;
  std::optional<std::string> organize_start_at;
  std::optional<std::string> organize_end_at;
  std::optional<std::string> inject_start_at;
  std::optional<std::string> inject_end_at;
};

// From the recording's start to the end of the last stage the task reached: the first present of the
// inject, organize, recognition and recording ends.
std::optional<std::uint64_t> total_duration_ms(const TraceTimes& times);

}  // namespace talvoro::adapters::storage
