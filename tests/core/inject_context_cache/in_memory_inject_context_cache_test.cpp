#include "core/inject_context_cache/in_memory_inject_context_cache.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;

TEST(InMemoryInjectContextCache, KeepsTheTailOfTheLastInsertPerWindowUnderANormalisedKey) {
  testing::ManualClock clock;
  InMemoryInjectContextCache cache(clock);
  cache.push("  Notes ", " Draft ", "first");
  cache.push("notes", "Draft", "second");
  EXPECT_EQ(cache.get("NOTES", "Draft"), "second");
  EXPECT_EQ(cache.get("notes", "draft"), std::nullopt);  // the title keeps its case
  EXPECT_EQ(cache.size(), 1u);

  std::string long_text(50, 'a');
  for (int i = 0; i < 200; ++i) {
    long_text += "字";
  }
  cache.push("notes", "Other", long_text);
  EXPECT_EQ(cache.get("notes", "Other"), long_text.substr(50));
  cache.push("notes", "Spaces", "  kept as is  ");
  EXPECT_EQ(cache.get("notes", "Spaces"), "  kept as is  ");
}

TEST(InMemoryInjectContextCache, SkipsEmptyKeysBlankTextsAndSensitiveWindows) {
  testing::ManualClock clock;
  InMemoryInjectContextCache cache(clock);
  cache.push("notes", "", "text");
  cache.push(" ", "Draft", "text");
  cache.push("notes", "Draft", " \u3000\n");
  cache.push("1Password", "Vault", "secret");
  cache.push("notes", "Login - Bank", "secret");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.get("notes", ""), std::nullopt);
}

TEST(InMemoryInjectContextCache, ServesAnEntryWhileItsAgeInWholeSecondsIsAtMostThreeHundred) {
  testing::ManualClock clock;
  InMemoryInjectContextCache cache(clock);
  cache.push("notes", "Draft", "text");
  clock.advance(300'500ms);
  EXPECT_EQ(cache.get("notes", "Draft"), "text");
  clock.advance(500ms);
  EXPECT_EQ(cache.get("notes", "Draft"), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);  // expired entries stay until evicted or replaced
}

TEST(InMemoryInjectContextCache, TheTwentyFirstWindowEvictsTheOldestPushEvenIfItWasReadLately) {
  testing::ManualClock clock;
  InMemoryInjectContextCache cache(clock);
  for (int i = 0; i < 20; ++i) {
    cache.push("notes", "Window " + std::to_string(i), "text");
    clock.advance(1ms);
  }
  EXPECT_EQ(cache.get("notes", "Window 0"), "text");
  cache.push("notes", "Window 20", "text");
  EXPECT_EQ(cache.size(), 20u);
  EXPECT_EQ(cache.get("notes", "Window 0"), std::nullopt);
  EXPECT_EQ(cache.get("notes", "Window 1"), "text");
  EXPECT_EQ(cache.get("notes", "Window 20"), "text");
}

}  // namespace
}  // namespace talvoro::core
