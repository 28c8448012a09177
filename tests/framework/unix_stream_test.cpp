// Reading lines and watching the peer: why a read fails (the reason a server acts on, and the text it
// shows), and when the peer is gone; where a socket named without a folder is.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace talvoro::framework
