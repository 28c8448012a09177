#pragma once

// Time sources. Everything that reads the time takes a `Clock&`, so tests drive time by hand and never
// sleep; production code passes `system_clock()`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace talvoro::common {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for stamps that are stored or shown.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time, for durations and deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Offset of local time from UTC at `at`, east positive.
  virtual std::chrono::seconds utc_offset_at(std::chrono::system_clock::time_point at) const = 0;
};

// The real clocks, with the offset of the process's local time zone.
const Clock& system_clock();

// RFC 3339 with three fractional digits and a numeric offset: "2026-12-15T19:22:16.123+08:00".
std::string format_rfc3339_millis(std::chrono::system_clock::time_point at, std::chrono::seconds utc_offset);

// RFC 3339 with a numeric offset (never "Z") and only as many fractional digits (none, 3, 6 or 9) as the
// sub-second part needs: "2026-12-15T19:22:16+08:00", "2026-12-15T19:22:16.120+08:00".
std::string format_rfc3339_auto_precision(std::chrono::system_clock::time_point at, std::chrono::seconds utc_offset);

// Local time now in the first form above; the time stamp of every stage of a task.
std::string now_iso(const Clock& clock = system_clock());

// Reads an RFC 3339 date-time ("T" or a space between date and time, any number of fractional digits,
// "Z" or a numeric offset) into an instant.
std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text);

// Whole milliseconds from `from` to `to`, truncated toward zero.
std::int64_t millis_between(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to);

}  // namespace talvoro::common
