// Reading lines and watching the peer: why a read fails (the reason a server acts on, and the text it
// shows), and when the peer is gone; where a socket named without a folder is; how a connect or a write
// with a deadline ends when the other side takes nothing.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/unix_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"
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

// A socket named without a folder part is in the working folder. No descriptor of that folder can make
// a name too long for a socket address fit (the name alone is too long), so such a name is refused and
// nothing is made anywhere.
TEST(UnixStreamTest, ASocketNamedWithoutAFolderIsInTheWorkingFolder) {
  struct Case {
    const char* label;
    std::size_t length;
    bool fits;
  };
  const Case cases[] = {{"short", 20, true}, {"longer than an address", 150, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const testing::TempDir dir;
    const std::string name(c.length, 's');
    // The working folder is the whole process's: only a child, which has no other threads, changes it.
    const testing::ChildRun run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
      if (::chdir(dir.path().c_str()) != 0) {
        return "no chdir";
      }
      const auto listener = UnixListener::bind(name);
      if (!c.fits) {
        if (listener) {
          return "bound";
        }
        if (listener.error() != "socket path " + name + " is empty or too long") {
          return "not the too-long error: " + listener.error();
        }
        return testing::names_in(dir.path()).empty() ? "done" : "left a file";
      }
      if (!listener) {
        return "not bound: " + listener.error();
      }
      if (!std::filesystem::is_socket(dir.path() / name)) {
        return "not in the working folder";
      }
      return UnixStream::connect(name) ? "done" : "not connected";
    });
    ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
    EXPECT_EQ(run.result, "done");
  }
}

// A listener that never accepts (a stopped instance) fills its queue; a connect with a deadline then
// ends at its deadline, where a plain one would wait until the listener runs again.
TEST(UnixStreamTest, AConnectWithADeadlineEndsOnceTheListenersQueueIsFull) {
  const testing::TempDir dir;
  const auto path = dir.path() / "stopped.sock";
  auto listener = UnixListener::bind(path);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const testing::ChildRun run = testing::run_in_child_within(std::chrono::seconds(30), [&]() -> std::string {
    std::vector<UnixStream> queued;
    // The queue holds a few connections past its listen backlog; far fewer than this.
    for (int tries = 0; tries < 200; ++tries) {
      auto stream = UnixStream::connect(path, UnixStream::Clock::now() + 50ms);
      if (stream) {
        queued.push_back(std::move(*stream));
        continue;
      }
      if (stream.error().reason != ConnectFailure::TimedOut) {
        return "not a timeout: " + stream.error().text;
      }
      if (stream.error().text != "connect " + path.string() + ": timed out") {
        return "not the timeout's text: " + stream.error().text;
      }
      return queued.empty() ? "timed out before any connection" : "done";
    }
    return "the queue never filled";
  });
  ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
  EXPECT_EQ(run.result, "done");

  const auto missing = UnixStream::connect(dir.path() / "missing.sock", UnixStream::Clock::now() + 1s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason, ConnectFailure::System) << missing.error().text;
}

// A peer that reads nothing leaves a long line in a full socket: a write with a deadline fails at it,
// one to a peer that reads goes through whole.
TEST(UnixStreamTest, AWriteWithADeadlineEndsWhenThePeerLeavesTheLineUnread) {
  const std::string line(4 << 20, 'x');
  {
    auto [client, server_end] = testing::RawUnixClient::connected_pair();
    const testing::ChildRun run = testing::run_in_child_within(std::chrono::seconds(30), [&]() -> std::string {
      const auto written = server_end->write_line(line, UnixStream::Clock::now() + 100ms);
      return written ? "written" : written.error();
    });
    ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
    EXPECT_EQ(run.result, "write: timed out");
  }
  auto [client, server_end] = testing::RawUnixClient::connected_pair();
  std::jthread reader([&client] { EXPECT_TRUE(client->closed_within(std::chrono::seconds(60))); });
  EXPECT_TRUE(server_end->write_line(line, UnixStream::Clock::now() + std::chrono::seconds(60)).has_value());
  server_end->shutdown();
}

}  // namespace
}  // namespace talvoro::framework
