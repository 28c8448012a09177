/*
 * Checks how instants become RFC 3339 text, how such text is read back, and how the milliseconds
 * between two instants are counted. Most cases derive from one fixed instant, shifted by an offset
 * or a small fraction, so the expected strings can be worked out by hand. A manual clock stands in
 * where the current time is read.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace talvoro::common {
namespace {

using namespace std::chrono;

// 2026-12-15T11:22:16.123Z
const system_clock::time_point kInstant = system_clock::time_point{milliseconds{1'797'333'736'123}};

TEST(Clock, FormatsRfc3339WithMillisAndOffset) {
  struct Case {
    seconds offset;
    const char* expected;
  };
  // The offset moves the printed date and time while the instant stays the same: 11:22 UTC less
  // 5:30 prints as 05:52.
  const Case cases[] = {
      {hours{8}, "2026-12-15T19:22:16.123+08:00"},
      {seconds{0}, "2026-12-15T11:22:16.123+00:00"},
      {-(hours{5} + minutes{30}), "2026-12-15T05:52:16.123-05:30"},
      {hours{14}, "2026-12-16T01:22:16.123+14:00"},  // crosses midnight
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_millis(kInstant, c.offset), c.expected);
  }
  EXPECT_EQ(format_rfc3339_millis(system_clock::time_point{}, seconds{0}), "1970-01-01T00:00:00.000+00:00");
}

TEST(Clock, AutoPrecisionWritesOnlyTheFractionDigitsTheInstantNeeds) {
  // Removing the 123 ms gives a whole second, so each case adds exactly the fraction it tests.
  // Digits come in groups of three: 120 ms prints as .120, not .12.
  const system_clock::time_point whole = kInstant - milliseconds{123};
  struct Case {
    system_clock::time_point at;
    const char* expected;
  };
  const Case cases[] = {
      {whole, "2026-12-15T19:22:16+08:00"},
      {whole + milliseconds{120}, "2026-12-15T19:22:16.120+08:00"},
      {whole + microseconds{120'001}, "2026-12-15T19:22:16.120001+08:00"},
      {whole + nanoseconds{120'000'001}, "2026-12-15T19:22:16.120000001+08:00"},
      {whole + nanoseconds{1}, "2026-12-15T19:22:16.000000001+08:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_auto_precision(c.at, hours{8}), c.expected);
  }
  // UTC keeps its numeric offset; an instant before 1970 keeps a positive fraction.
  EXPECT_EQ(format_rfc3339_auto_precision(whole, seconds{0}), "2026-12-15T11:22:16+00:00");
  // One millisecond before the epoch must round down to second -1 plus 999 ms; truncating toward
  // zero would leave second 0 and a negative fraction.
  EXPECT_EQ(format_rfc3339_auto_precision(system_clock::time_point{} - milliseconds{1}, seconds{0}),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(Clock, NowIsoReadsTheInjectedClock) {
  testing::ManualClock clock(kInstant, hours{8});
  EXPECT_EQ(now_iso(clock), "2026-12-15T19:22:16.123+08:00");
  // 16.123 s plus 1.877 s is exactly 18 s, which shows that now_iso keeps .000 on a whole second.
  clock.advance(milliseconds{1877});
  EXPECT_EQ(now_iso(clock), "2026-12-15T19:22:18.000+08:00");
}

TEST(Clock, ParsesWhatItFormatsAndOtherRfc3339Forms) {
  EXPECT_EQ(parse_rfc3339("2026-12-15T19:22:16.123+08:00").value(), kInstant);
  EXPECT_EQ(parse_rfc3339("2026-12-15T11:22:16.123Z").value(), kInstant);
  // A space may replace the T, and digits beyond milliseconds count: 05:52:16 at -05:30 is
  // 11:22:16 UTC, with 456 µs beyond kInstant.
  EXPECT_EQ(parse_rfc3339("2026-12-15 05:52:16.123456-05:30").value(), kInstant + microseconds{456});
  EXPECT_EQ(parse_rfc3339("2026-12-15T11:22:16Z").value(), kInstant - milliseconds{123});
  // Besides incomplete dates, these lack an offset, have a point without digits, omit the colon in
  // the offset or carry trailing text.
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T11:22:16", "2026-12-15T11:22:16.Z",
                          "2026-12-15T11:22:16+0800", "2026-12-15T11:22:16Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Clock, RefusesDatesAndTimesThatDoNotExist) {
  for (const char* impossible : {
           "2026-02-31T00:00:00Z",  // read as 2026-03-03 before
           "2026-02-29T00:00:00Z",  // 2026 is no leap year
           "1900-02-29T00:00:00Z",  // nor is a century not divisible by 400
           "2026-04-31T12:00:00+08:00",
           "2026-06-31T12:00:00Z",
           "2026-09-31T12:00:00Z",
           "2026-11-31T12:00:00Z",
           "2026-01-32T00:00:00Z",
           "2026-01-00T00:00:00Z",
           "2026-00-10T00:00:00Z",
           "2026-12-15T24:00:00Z",
           "2026-12-15T23:60:00Z",
           "2026-12-15T23:59:61Z",
           "2026-12-15T12:30:60Z",      // a leap second only ends a UTC day
           "2026-12-31T23:59:60+08:00",  // 15:59:60 UTC
       }) {
    EXPECT_FALSE(parse_rfc3339(impossible).has_value()) << impossible;
  }
  // Guards against refusing too much: 2000 is divisible by 400 and so is a leap year, unlike 1900
  // above.
  for (const char* possible : {"2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "2026-01-31T23:59:59.999Z",
                               "2026-04-30T00:00:00-12:00"}) {
    EXPECT_TRUE(parse_rfc3339(possible).has_value()) << possible;
  }
}

TEST(Clock, ALeapSecondEndingAUtcDayReadsAsTheNextDaysFirstSecond) {
  const auto next_day = parse_rfc3339("2017-01-01T00:00:00Z").value();
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z").value(), next_day);
  // 07:59:60 at +08:00 is 23:59:60 UTC of the day before, so the leap second is judged in UTC and
  // not by the local time.
  EXPECT_EQ(parse_rfc3339("2017-01-01T07:59:60+08:00").value(), next_day);
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60.250Z").value(), next_day + milliseconds{250});
}

TEST(Clock, StampsBeyondTheClocksRangeAreUnreadable) {
  // The clock counts signed 64-bit nanoseconds from 1970, which end at 23:47:16.854775807 on
  // 2262-04-11; the last case is one nanosecond past that.
  for (const char* far : {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "1677-09-21T00:00:00Z",
                          "2262-04-12T00:00:00Z", "2262-04-11T23:47:16.854775808Z"}) {
    const auto parsed = parse_rfc3339(far);
    ASSERT_FALSE(parsed.has_value()) << far;
    EXPECT_EQ(parsed.error(), std::string("RFC 3339 time out of range: ") + far);
  }
  // The edges of the range still read.
  EXPECT_TRUE(parse_rfc3339("1677-09-22T00:00:00Z").has_value());
  EXPECT_TRUE(parse_rfc3339("2262-04-11T23:47:15.999999999Z").has_value());
}

TEST(Clock, MillisBetweenInstantsCenturiesApartDoesNotOverflow) {
  const auto early = parse_rfc3339("1700-01-01T00:00:00.000Z").value();
  const auto late = parse_rfc3339("2200-01-01T00:00:00.001Z").value();
  // These 500 years are about 1.58e19 ns, more than the 9.22e18 a signed 64-bit count holds,
  // though each instant fits by itself. Subtracting the nanosecond counts directly would overflow.
  constexpr std::int64_t kDays = 182'621;  // from 1700-01-01 to 2200-01-01
  EXPECT_EQ(millis_between(early, late), kDays * 86'400'000 + 1);
  EXPECT_EQ(millis_between(late, early), -(kDays * 86'400'000 + 1));
}

TEST(Clock, MillisBetweenTruncatesTowardZero) {
  // 2999 µs is 2.999 ms and gives 2. Going backwards it must give -2, where rounding down would
  // give -3.
  EXPECT_EQ(millis_between(kInstant, kInstant + microseconds{2999}), 2);
  EXPECT_EQ(millis_between(kInstant, kInstant - microseconds{2999}), -2);
}

}  // namespace
}  // namespace talvoro::common
