/*
 * Supplies the real clock and converts between time points and RFC 3339 text. Formatting shifts
 * the instant by the UTC offset, splits it into days and seconds, and turns the days into a date;
 * parsing runs the same steps backwards and subtracts the offset. Both rest on pure calendar
 * arithmetic, so only the clock's offset lookup consults the local time zone. Instants before 1970
 * are negative counts, which is why the splits round down instead of toward zero.
 */
#include "common/clock.hpp"

#include <cctype>
#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace talvoro::common {
namespace {

using std::chrono::system_clock;

class SystemClock final : public Clock {
 public:
  system_clock::time_point now() const override { return system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  // The offset is the one in force at `at`, not now, so a summer instant asked about in winter
  // gets its summer offset. A failed conversion counts as UTC.
  std::chrono::seconds utc_offset_at(system_clock::time_point at) const override {
    const std::time_t seconds = system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
      return std::chrono::seconds{0};
    }
    return std::chrono::seconds{local.tm_gmtoff};
  }
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back. Used instead of timegm and
// gmtime_r so that formatting and parsing never depend on the process's time zone.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last and makes January and February part
  // of the year before. 1970-01-01 becomes year 1969, day 306, and comes out as 719468 - 719468 =
  // 0.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment for
  // negative years rounds down, so `year_of_era` stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365; otherwise the last day of a leap year would be
  // counted into the next year.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  // `mp` is 0 for March and 11 for February, so 10 and 11 map to January and February, and the
  // year moves forward again for them.
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {year + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must be 1 to 12, because it indexes the table unchecked.
constexpr int days_in_month(std::int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Rounds down where plain division truncates: one second before the epoch, -1 / 86400, is day -1
// rather than day 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
    --quotient;
  }
  return quotient;
}

// Reads the text from left to right. A failed `digits` or `literal` leaves the position where it
// was, so the caller can try an alternative, as the parser does for 'T', 't' and a space.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Needs exactly `count` digits, with no sign or blank accepted, and writes `out` only on
  // success.
  bool digits(std::size_t count, int& out) {
    if (pos_ + count > text_.size()) {
      return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char expected) {
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> peek() const {
    return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt;
  }
  // Does not check for the end, so call it only after `peek` has returned a character.
  void advance() { ++pos_; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

namespace {

// Fraction digits: 0 (none), 3, 6 or 9.
std::string format_rfc3339(system_clock::time_point at, std::chrono::seconds utc_offset, int fraction_digits) {
  const auto nanos_since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // With the offset added first, the date rolls over along with the time: 23:30 UTC at +01:00
  // prints as 00:30 of the next day.
  const std::int64_t local_seconds = floor_div(nanos_since_epoch, 1'000'000'000) + utc_offset.count();
  // Within 0 to 999,999,999 even before the epoch: -1 ns is second -1 plus 999,999,999 ns.
  const std::int64_t nanos = nanos_since_epoch - floor_div(nanos_since_epoch, 1'000'000'000) * 1'000'000'000;
  const std::int64_t days = floor_div(local_seconds, 86'400);
  const std::int64_t second_of_day = local_seconds - days * 86'400;
  const CivilDate date = civil_from_days(days);
  std::string fraction;
  if (fraction_digits > 0) {
    // Three digits give a divisor of 1,000,000. The division cuts off rather than rounds, so a
    // fraction never carries into the seconds.
    std::int64_t divisor = 1;
    for (int i = fraction_digits; i < 9; ++i) {
      divisor *= 10;
    }
    fraction = fmt::format(".{:0{}}", nanos / divisor, fraction_digits);
  }
  const auto offset_minutes = utc_offset.count() / 60;
  const char sign = offset_minutes < 0 ? '-' : '+';
  // Hours and minutes are split from the absolute value, so that the sign appears once: -19800 s
  // is -330 minutes and prints as "-05:30".
  const auto abs_offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", date.year, date.month, date.day,
                     second_of_day / 3600, (second_of_day / 60) % 60, second_of_day % 60, fraction, sign,
                     abs_offset / 60, abs_offset % 60);
}

}  // namespace

std::string format_rfc3339_millis(system_clock::time_point at, std::chrono::seconds utc_offset) {
  return format_rfc3339(at, utc_offset, 3);
}

std::string format_rfc3339_auto_precision(system_clock::time_point at, std::chrono::seconds utc_offset) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const std::int64_t sub_second = nanos - floor_div(nanos, 1'000'000'000) * 1'000'000'000;
  // Picks the shortest form that loses no nanoseconds: 500,000,000 prints as ".500", 2,000 as
  // ".000002", and a whole second has no fraction.
  const int digits = sub_second == 0 ? 0 : sub_second % 1'000'000 == 0 ? 3 : sub_second % 1000 == 0 ? 6 : 9;
  return format_rfc3339(at, utc_offset, digits);
}

std::string now_iso(const Clock& clock) {
  // The clock is read once, so that the offset belongs to the very instant that is printed.
  const auto at = clock.now();
  return format_rfc3339_millis(at, clock.utc_offset_at(at));
}

std::expected<system_clock::time_point, std::string> parse_rfc3339(std::string_view text) {
  const auto fail = [&text]() { return std::unexpected(fmt::format("invalid RFC 3339 time: {}", text)); };
  Cursor cursor(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!cursor.digits(4, year) || !cursor.literal('-') || !cursor.digits(2, month) || !cursor.literal('-') ||
      !cursor.digits(2, day)) {
    return fail();
  }
  if (!cursor.literal('T') && !cursor.literal('t') && !cursor.literal(' ')) {
    return fail();
  }
  if (!cursor.digits(2, hour) || !cursor.literal(':') || !cursor.digits(2, minute) || !cursor.literal(':') ||
      !cursor.digits(2, second)) {
    return fail();
  }
  // The month is checked before `days_in_month` uses it as an index. Second 60 passes here and is
  // judged further down, once the UTC time is known.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return fail();
  }
  std::int64_t nanos = 0;
  if (cursor.literal('.')) {
    int digit_count = 0;
    while (cursor.peek() && std::isdigit(static_cast<unsigned char>(*cursor.peek()))) {
      // Digits after the ninth are read but ignored, which truncates to nanoseconds and keeps
      // `nanos` from overflowing on long fractions.
      if (digit_count < 9) {
        nanos = nanos * 10 + (*cursor.peek() - '0');
      }
      ++digit_count;
      cursor.advance();
    }
    if (digit_count == 0) {
      return fail();
    }
    // Scales short fractions up to nanoseconds: ".25" reads as 25 and is multiplied by ten seven
    // times, giving 250,000,000.
    for (int i = digit_count; i < 9; ++i) {
      nanos *= 10;
    }
  }
  std::int64_t offset_seconds = 0;
  if (!cursor.literal('Z') && !cursor.literal('z')) {
    const bool negative = cursor.literal('-');
    if (!negative && !cursor.literal('+')) {
      return fail();
    }
    int offset_hours = 0, offset_minutes = 0;
    if (!cursor.digits(2, offset_hours) || !cursor.literal(':') || !cursor.digits(2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return fail();
    }
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (negative ? -1 : 1);
  }
  if (!cursor.at_end()) {
    return fail();
  }
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The text holds local time, so the offset is subtracted to reach UTC: 01:00+02:00 is 23:00 of
  // the day before.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // A leap second can only end a UTC day; it reads as the first instant of the next one, since the
  // clock's time line has no leap seconds.
  if (second == 60 && floor_div(seconds, 86400) * 86400 != seconds) {
    return fail();
  }
  // The clock counts nanoseconds in 64 bits, about the years 1678 to 2262; a stamp outside cannot be
  // held (converting it would overflow).
  constexpr std::int64_t kFirstSecond =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::min()).count();
  // Stops one second short of the maximum, leaving room for the fraction that is added after the
  // check.
  constexpr std::int64_t kLastSecond =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  if (seconds < kFirstSecond || seconds > kLastSecond) {
    return std::unexpected(fmt::format("RFC 3339 time out of range: {}", text));
  }
  const auto since_epoch = std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos};
  return system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(since_epoch)};
}

// Negative when `to` lies before `from`.
std::int64_t millis_between(system_clock::time_point from, system_clock::time_point to) {
  // Two instants far apart (1700 and 2200) are further apart than 64 bits of nanoseconds can hold, so
  // whole seconds and the sub-second parts are subtracted apart.
  const auto split = [](system_clock::time_point at) {
    const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    const std::int64_t seconds = floor_div(nanos, 1'000'000'000);
    return std::pair{seconds, nanos - seconds * 1'000'000'000};
  };
  const auto [from_seconds, from_nanos] = split(from);
  const auto [to_seconds, to_nanos] = split(to);
  std::int64_t seconds = to_seconds - from_seconds;
  std::int64_t nanos = to_nanos - from_nanos;  // within (-1 s, 1 s)
  // Gives both parts the same sign before the nanoseconds are cut to milliseconds. For 2 s and
  // -500,000 ns this makes 1 s and 999,500,000 ns, so 1999 ms; without it the result would be
  // 2000.
  if (seconds > 0 && nanos < 0) {
    --seconds;
    nanos += 1'000'000'000;
  } else if (seconds < 0 && nanos > 0) {
    ++seconds;
    nanos -= 1'000'000'000;
  }
  return seconds * 1000 + nanos / 1'000'000;  // both parts share a sign, so this truncates toward zero
}

}  // namespace talvoro::common
