// The bridge client waits for an answer as long as its request line needs: a copy of a few megabytes
// is read, decoded and carried back by the bridge, which takes longer on a slow machine than a ping.
// The write of the request counts within that wait: a bridge that leaves the line unread holds the
// client no longer.

#include "framework/bridge/bridge_client.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/bridge/bridge_server.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_client.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

TEST(BridgeClientTest, TheWaitForAnAnswerGrowsWithTheRequestUpToACeiling) {
  constexpr std::size_t kMiB = kMebibyte;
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

// A request of a MiB answered after 11 s, past the shortest wait but within its own, gets its answer.
TEST(BridgeClientTest, ARequestOfAMebibyteIsAnsweredPastTheShortestWait) {
  testing::TempDir dir;
  const auto socket = dir.path() / "bridge" / "late.sock";
  // The request is the first of a fresh client, so its id is 1: the line is not parsed, which takes
  // seconds under a sanitizer.
  const testing::RawUnixListener late(socket, [](UnixStream& stream) {
    const auto line = stream.read_line(LineDeadline{.whole = seconds(60)}, 2 * kMebibyte);
    if (!line || !*line) {
      return;
    }
    std::this_thread::sleep_for(seconds(11));
    (void)stream.write_line(R"({"id":1,"ok":"late"})");
  });
  auto client = BridgeClient::connect(socket);
  ASSERT_TRUE(client.has_value()) << client.error();
  const auto answer = client->request(Json{{"op", "ping"}, {"padding", std::string(kMebibyte, 'p')}});
  EXPECT_EQ(answer.has_value() ? *answer : Json(answer.error()), Json("late"));
}

// A bridge that leaves a long request unread (its room for long lines taken by other clients) holds
// the request no longer than its wait: the write runs out of it.
TEST(BridgeClientTest, ARequestLeftUnreadFailsWithinItsWait) {
  testing::TempDir dir;
  const auto socket = dir.path() / "bridge" / "unread.sock";
  std::optional<testing::RawUnixListener> unread(std::in_place, socket);
  auto client = BridgeClient::connect(socket);
  ASSERT_TRUE(client.has_value()) << client.error();
  // Far more than the socket holds.
  auto answer = std::async(std::launch::async, [&] {
    return client->request(Json{{"op", "ping"}, {"padding", std::string(4 * kMebibyte, 'p')}}, seconds(1));
  });
  // Far past the wait, for a loaded machine; the wait itself is a second.
  const bool ended = answer.wait_for(seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the request still waits for its write";
  unread.reset();  // lets a write still waiting fail
  const auto outcome = answer.get();
  EXPECT_EQ(outcome.has_value() ? "answered" : outcome.error(), "write: timed out");
}

// A line that is no JSON among the messages fails only its own read, and is told from the end of the
// connection: the messages after it still come, and only the end makes the client closed.
TEST(BridgeClientTest, ALineThatIsNoJsonIsToldFromTheEnd) {
  testing::TempDir dir;
  const auto socket = dir.path() / "bridge" / "garbled.sock";
  const testing::RawUnixListener garbled(socket, [](UnixStream& stream) {
    for (const char* line : {R"({"emission":1})", "[bridge] not a message", R"({"emission":3})"}) {
      if (!stream.write_line(line)) {
        return;
      }
    }
    stream.shutdown();
  });
  auto client = BridgeClient::connect(socket);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->next_message(), (Json{{"emission", 1}}));
  const auto no_json = client->next_message();
  EXPECT_EQ(no_json, std::unexpected(common::json::parse_strict("[bridge] not a message").error()));
  EXPECT_FALSE(client->closed());
  EXPECT_EQ(client->next_message(), (Json{{"emission", 3}}));
  EXPECT_FALSE(client->closed());
  EXPECT_EQ(client->next_message(), std::unexpected(std::string("the bridge closed the connection")));
  EXPECT_TRUE(client->closed());
}

}  // namespace
}  // namespace talvoro::framework
