#include "adapters/storage/trace_durations.hpp"

#include <gtest/gtest.h>

namespace talvoro::adapters::storage {
namespace {

using Text = std::optional<std::string>;

TEST(TraceDurations, SpanOfTwoOffsetTimesInWholeMilliseconds) {
  struct Case {
    Text start;
    Text end;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"2025-03-01T10:00:00.000+08:00", "2025-03-01T10:00:01.250+08:00", 1250},
      // Different offsets, the same instant plus 2 s.
      {"2025-03-01T10:00:00.000+08:00", "2025-03-01T02:00:02.000Z", 2000},
      {"2025-03-01T10:00:00.000+08:00", "2025-03-01T03:00:02.000+01:00", 2000},
      // Fractions of a millisecond are dropped.
      {"2025-03-01T10:00:00.000100+08:00", "2025-03-01T10:00:00.001999+08:00", 1},
      // A start after its end clamps to zero.
      {"2025-03-01T10:00:05.000+08:00", "2025-03-01T10:00:00.000+08:00", 0},
      // Without an offset, or not a time at all: no duration.
      {"2025-03-01T10:00:00.000", "2025-03-01T10:00:01.000+08:00", std::nullopt},
      {"2025-03-01 10:00:00", "2025-03-01 10:00:01", std::nullopt},
      {"yesterday", "2025-03-01T10:00:01.000+08:00", std::nullopt},
      {std::nullopt, "2025-03-01T10:00:01.000+08:00", std::nullopt},
      {"2025-03-01T10:00:00.000+08:00", std::nullopt, std::nullopt},
      // A stored stamp beyond what the clock holds is unreadable, and an impossible date too.
      {"2025-03-01T10:00:00.000+08:00", "9999-12-31T23:59:59.000+08:00", std::nullopt},
      {"2025-02-30T10:00:00.000+08:00", "2025-03-02T10:00:00.000+08:00", std::nullopt},
      // Stamps centuries apart still give their exact span.
      {"1700-01-01T00:00:00.000Z", "2200-01-01T00:00:00.001Z", 182'621ULL * 86'400'000 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duration_ms_between(c.start, c.end), c.expected)
        << c.start.value_or("(none)") << " → " << c.end.value_or("(none)");
  }
}

TEST(TraceDurations, TotalRunsToTheLastStageReached) {
  const core::PerfTrace all{.record_start_at = "2025-03-01T10:00:00.000+08:00",
                       .record_end_at = "2025-03-01T10:00:03.000+08:00",
                       .asr_start_at = "2025-03-01T10:00:03.000+08:00",
                       .asr_end_at = "2025-03-01T10:00:04.000+08:00",
                       .organize_start_at = "2025-03-01T10:00:04.000+08:00",
                       .organize_end_at = "2025-03-01T10:00:06.000+08:00",
                       .inject_start_at = "2025-03-01T10:00:06.000+08:00",
                       .inject_end_at = "2025-03-01T10:00:06.500+08:00"};
  EXPECT_EQ(total_duration_ms(all), 6500u);

  core::PerfTrace no_inject = all;
  no_inject.inject_end_at = std::nullopt;
  EXPECT_EQ(total_duration_ms(no_inject), 6000u);

  core::PerfTrace recorded_only{.record_start_at = all.record_start_at, .record_end_at = all.record_end_at};
  EXPECT_EQ(total_duration_ms(recorded_only), 3000u);

  // The first present end is used even when it does not parse: no total, not an earlier stage's.
  core::PerfTrace broken_end = all;
  broken_end.inject_end_at = "soon";
  EXPECT_EQ(total_duration_ms(broken_end), std::nullopt);

  EXPECT_EQ(total_duration_ms(core::PerfTrace{.record_start_at = all.record_start_at}), std::nullopt);
}

}  // namespace
}  // namespace talvoro::adapters::storage
