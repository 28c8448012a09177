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
  EXPECT_EQ(format_rfc3339_auto_precision(system_clock::time_point{} - milliseconds{1}, seconds{0}),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(Clock, NowIsoReadsTheInjectedClock) {
  testing::ManualClock clock(kInstant, hours{8});
  EXPECT_EQ(now_iso(clock), "2026-12-15T19:22:16.123+08:00");
  clock.advance(milliseconds{1877});
  EXPECT_EQ(now_iso(clock), "2026-12-15T19:22:18.000+08:00");
}

TEST(Clock, ParsesWhatItFormatsAndOtherRfc3339Forms) {
  EXPECT_EQ(parse_rfc3339("2026-12-15T19:22:16.123+08:00").value(), kInstant);
  EXPECT_EQ(parse_rfc3339("2026-12-15T11:22:16.123Z").value(), kInstant);
  EXPECT_EQ(parse_rfc3339("2026-12-15 05:52:16.123456-05:30").value(), kInstant + microseconds{456});
  EXPECT_EQ(parse_rfc3339("2026-12-15T11:22:16Z").value(), kInstant - milliseconds{123});
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T11:22:16", "2026-12-15T11:22:16.Z",
                          "2026-12-15T11:22:16+0800", "2026-12-15T11:22:16Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Clock, MillisBetweenTruncatesTowardZero) {
  EXPECT_EQ(millis_between(kInstant, kInstant + microseconds{2999}), 2);
  EXPECT_EQ(millis_between(kInstant, kInstant - microseconds{2999}), -2);
}

}  // namespace
}  // namespace talvoro::common
