// The bridge client waits for an answer as long as its request line needs: a copy of a few megabytes
// is read, decoded and carried back by the bridge, which takes longer on a slow machine than a ping.

#include "framework/bridge/bridge_client.hpp"

#include <chrono>
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "framework/bridge/bridge_server.hpp"

namespace talvoro::framework {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BridgeClientTest, TheWaitForAnAnswerGrowsWithTheRequestUpToACeiling) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* label;
    std::size_t line_bytes;
    milliseconds wait;
  } cases[] = {
      {"empty", 0, seconds(10)},
      {"a ping", 40, milliseconds(10'000)},
      {"half a MiB", kMiB / 2, seconds(15)},
      {"a 2 MiB copy in Base64", 2 * kMiB / 3 * 4, milliseconds(36'666)},
      {"the bridge's line limit", BridgeLimits{}.line_bytes, seconds(90)},
      {"just short of the ceiling", 11 * kMiB - 1, milliseconds(119'999)},
      {"at the ceiling", 11 * kMiB, std::chrono::minutes(2)},
      {"far past it", std::numeric_limits<std::size_t>::max(), std::chrono::minutes(2)},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(answer_wait(each.line_bytes), each.wait) << each.label;
  }
}

}  // namespace
}  // namespace talvoro::framework
