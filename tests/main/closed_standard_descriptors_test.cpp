// `talvoro` and `talvoro-ctl` started with standard descriptors closed, as a launcher, cron or a service
// manager may start them: no descriptor either opens later takes their place, so no log line and no
// printed answer goes into a socket, and a client of the bridge or the voice service meets only its
// own protocol.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"
#include "support/process_status.hpp"
#include "support/program_home.hpp"
#include "support/unix_client.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::BridgeClient;

// The whole HTTP requests at the start of what came on a connection (each a head, and a body as long
// as it says), and what follows them.
struct WholeRequests {
  std::size_t count = 0;
  std::string rest;
};

WholeRequests whole_requests(std::string_view bytes) {
  WholeRequests requests;
  while (bytes.starts_with("GET ") || bytes.starts_with("POST ")) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      break;
    }
    std::size_t body = 0;
    const std::string_view head = bytes.substr(0, head_end);
    for (const std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      if (const std::size_t at = head.find(name); at != std::string_view::npos) {
        body = std::stoul(std::string(head.substr(at + name.size())));
      }
    }
    if (head_end + 4 + body > bytes.size()) {
      break;
    }
    bytes.remove_prefix(head_end + 4 + body);
    ++requests.count;
  }
  requests.rest = bytes;
  return requests;
}

// In place of the voice service: answers each request with a /config reply, keeps the connection open
// as the program leaves it, and keeps what comes on it until the other end closes.
class HeldVoiceService {
 public:
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // What came on each connection so far, in the order they were taken.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool wait_until_all_closed(std::chrono::milliseconds limit) const {
    return listener_.wait_for_closed(listener_.accepted(), limit);
  }

 private:
  void serve(boost::asio::ip::tcp::socket& socket) {
    static constexpr std::string_view kReply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 62\r\n\r\n"
        R"({"ok":true,"rollout":{"rollout_short_press_model_first":true}})";
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.emplace_back();
    }
    std::size_t answered = 0;
    char buffer[4096];
    boost::system::error_code error;
    while (const std::size_t got = socket.read_some(boost::asio::buffer(buffer), error)) {
      std::size_t requests = 0;
      {
        std::lock_guard lock(mutex_);
        received_[index].append(buffer, got);
        requests = whole_requests(received_[index]).count;
      }
      for (; answered < requests; ++answered) {
        boost::asio::write(socket, boost::asio::buffer(kReply), error);
      }
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  LoopbackListener listener_{[this](boost::asio::ip::tcp::socket& socket) { serve(socket); }};  // last
};

// Which standard descriptors the program starts with closed.
struct ClosedAtStart {
  std::string label;
  std::vector<int> closed;
  friend void PrintTo(const ClosedAtStart& start, std::ostream* out) { *out << start.label; }
};

class ClosedStandardDescriptorsTest : public ::testing::TestWithParam<ClosedAtStart> {
 protected:
  std::filesystem::path socket() const { return home_.socket(); }

  ProgramHome home_;
};

// Started with its output closed, the program holds /dev/null in place of what it was not given, and
// writes its log lines there: the bridge's client gets only JSON lines, from its requests' answers and
// the notifications to the stop's end of the connection, and the voice service's connection carries
// the program's requests and nothing else.
TEST_P(ClosedStandardDescriptorsTest, TalvoroWritesNoLogLineIntoItsConnections) {
  const HeldVoiceService voice_service;
  std::vector<std::string> environment = home_.environment();
  environment.push_back("PROXY_URL=" + voice_service.base_url());
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, environment, OutputAtStart::Read,
                         HangUpAtStart::Default, GetParam().closed);
  // Nothing of its output comes to say that it is set up: its runtime taking a command over the bridge,
  // once the set-up is done, does.
  std::optional<BridgeClient> first;
  ASSERT_TRUE(eventually(
      [&] {
        auto connected = BridgeClient::connect(socket());
        if (connected) {
          first.emplace(std::move(*connected));
        }
        return first &&
               first->request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_busy_hint"}}).has_value();
      },
      std::chrono::seconds(30)));
  // A client that connects once no file the start opens for a moment (the trust store, a library)
  // holds descriptor 2 takes the lowest free descriptor: 2, were it free. Held by /dev/null, it never is.
  EXPECT_TRUE(eventually(
      [&] {
        const auto target = descriptor_target(talvoro.pid(), STDERR_FILENO);
        return !target || *target == "/dev/null";
      },
      std::chrono::seconds(30)));
  auto connected = BridgeClient::connect(socket());
  ASSERT_TRUE(connected.has_value()) << connected.error();
  BridgeClient& bridge = *connected;
  ASSERT_TRUE(eventually(
      [&] {
        const auto received = voice_service.received();
        return !received.empty() && whole_requests(received.front()).count > 0;
      },
      std::chrono::seconds(30)))
      << "no request reached the voice service";
  for (const int fd : GetParam().closed) {
    EXPECT_EQ(descriptor_target(talvoro.pid(), fd), "/dev/null") << "descriptor " << fd;
  }

  for (const Json& request : {Json{{"op", "observe"}}, Json{{"op", "windows"}}, Json{{"op", "trays"}},
                              Json{{"op", "attach"}, {"window", "main"}}, Json{{"op", "tray_menu"}, {"item", "settings"}}}) {
    const auto answer = bridge.request(request);
    EXPECT_TRUE(answer.has_value()) << common::json::dump(request) << ": " << answer.error();
  }
  bool settings_opened = false;
  while (!settings_opened) {
    const auto message = bridge.next_message();
    ASSERT_TRUE(message.has_value()) << message.error();
    settings_opened = message->contains("emission") && (*message)["emission"]["name"] == "tray_open_settings_section";
  }

  const auto outcome = talvoro.stop_within(SIGTERM, std::chrono::seconds(10));
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal;
  // What came after, to the end of the connection, is JSON too.
  while (true) {
    const auto message = bridge.next_message();
    if (!message) {
      EXPECT_TRUE(bridge.closed()) << message.error();
      break;
    }
  }
  ASSERT_TRUE(voice_service.wait_until_all_closed(std::chrono::seconds(10)));
  for (const std::string& connection : voice_service.received()) {
    EXPECT_EQ(whole_requests(connection).rest, "") << connection;
  }
}

// Started with its output closed, talvoro-ctl sends the bridge its request and nothing more: the answer
// it prints goes nowhere rather than to the bridge.
TEST_P(ClosedStandardDescriptorsTest, TalvoroCtlSendsTheBridgeOnlyItsRequest) {
  std::mutex mutex;
  std::vector<std::string> lines;
  {
    const RawUnixListener peer(socket(), [&](framework::UnixStream& stream) {
      while (true) {
        const auto line = stream.read_line(framework::LineDeadline{.whole = std::chrono::seconds(30)});
        if (!line || !*line) {
          return;
        }
        std::lock_guard lock(mutex);
        lines.push_back(**line);
        if (lines.size() == 1 && !stream.write_line(R"({"id":1,"ok":"pong"})")) {
          return;
        }
      }
    });
    RunningProgram ctl(kExecutable.parent_path() / "talvoro-ctl", {socket().string(), R"({"op":"ping"})"}, {},
                       OutputAtStart::Read, HangUpAtStart::Default, GetParam().closed);
    const auto outcome = ctl.wait_within(framework::answer_wait(0) + std::chrono::seconds(20));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{common::json::dump(Json{{"op", "ping"}, {"id", 1}})}));
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardDescriptorsTest,
                         ::testing::Values(ClosedAtStart{"OutputAndError", {STDOUT_FILENO, STDERR_FILENO}},
                                           ClosedAtStart{"AllThree", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace talvoro::testing
