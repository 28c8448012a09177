// Reading lines and watching the peer: why a read fails (the reason a server acts on, and the text it
// shows), and when the peer is gone.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/unix_socket.hpp"
#include "support/unix_client.hpp"

namespace talvoro::framework {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLongestLine = 1 << 20;

TEST(UnixStreamTest, AFailedReadSaysWhyInItsReasonAndItsText) {
  struct Case {
    const char* label;
    std::string sent;
    LineDeadline deadline;
    ReadFailure reason;
    const char* text;
  };
  const Case cases[] = {
      // A deadline already spent fails before any wait.
      {"overdue", "", LineDeadline{.whole = 0ms}, ReadFailure::TimedOut, "timed out"},
      {"too long", std::string(kLongestLine + 1, 'x'), LineDeadline{}, ReadFailure::TooLong, "line too long"},
      // Its newline comes in the same read as the byte past the limit.
      {"too long, ended", std::string(kLongestLine + 1, 'x') + "\n", LineDeadline{}, ReadFailure::TooLong,
       "line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [client, server_end] = testing::RawUnixClient::connected_pair();
    // More than the socket buffers hold: the sender waits for the reader.
    std::jthread sender([&client, &c] { EXPECT_TRUE(client->send(c.sent)); });
    const auto line = server_end->read_line(c.deadline);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().reason, c.reason);
    EXPECT_EQ(line.error().text, c.text);
  }
}

// A client that only ended its sending side may still read its answers; one that closed may not.
TEST(UnixStreamTest, OnlyAPeerThatClosedIsGone) {
  struct Case {
    const char* label;
    void (*peer_does)(std::unique_ptr<testing::RawUnixClient>& peer);
    bool gone;
  };
  const Case cases[] = {
      {"open", [](std::unique_ptr<testing::RawUnixClient>&) {}, false},
      {"sending ended", [](std::unique_ptr<testing::RawUnixClient>& peer) { peer->end_sending(); }, false},
      {"closed", [](std::unique_ptr<testing::RawUnixClient>& peer) { peer.reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [client, server_end] = testing::RawUnixClient::connected_pair();
    c.peer_does(client);
    EXPECT_EQ(server_end->peer_gone(), c.gone);
    server_end->stop_reading();
    EXPECT_EQ(server_end->peer_gone(), c.gone) << "after this end stopped reading";
  }
}

}  // namespace
}  // namespace talvoro::framework
