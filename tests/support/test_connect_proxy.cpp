/*
 * Accepts connections on the loopback address and handles one request on each: `serve` reads it,
 * records it, then either refuses it or connects to the target and relays bytes until one side
 * ends. The list of recorded requests is shared between the listener's threads and the test, so it
 * is touched under the mutex only. Stopping goes through the listener.
 */
#include "support/test_connect_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/loopback_listener.hpp"

namespace talvoro::testing {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// One send may take only part of the data, so it repeats until all is gone. MSG_NOSIGNAL makes a
// closed peer an error here instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void relay(int client, int upstream) {
  pollfd watched[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char chunk[16384];
  for (;;) {
    // No timeout: an idle tunnel stays open until a side sends or closes.
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (int side = 0; side < 2; ++side) {
      // Any event counts, hang-up and error included; the recv below then returns the end or the
      // failure.
      if (watched[side].revents == 0) {
        continue;
      }
      const ssize_t got = ::recv(watched[side].fd, chunk, sizeof chunk, 0);
      // `1 - side` is the opposite socket. The end of either direction ends the whole tunnel.
      if (got <= 0 || !send_all(watched[1 - side].fd, chunk, static_cast<std::size_t>(got))) {
        return;
      }
    }
  }
}

void refuse(tcp::socket& socket, unsigned version) {
  bhttp::response<bhttp::empty_body> refusal{bhttp::status::forbidden, version};
  refusal.keep_alive(false);
  error_code ignored;
  bhttp::write(socket, refusal, ignored);
}

}  // namespace

struct TestConnectProxy::State {
  State() : listener([this](tcp::socket& socket) { serve(socket); }) {}

  void serve(tcp::socket& client) {
    boost::beast::flat_buffer buffer;
    bhttp::request<bhttp::empty_body> request;
    error_code error;
    bhttp::read(client, buffer, request, error);
    if (error) {
      return;
    }
    TestRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request) {
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    {
      // Recorded before the checks below, so a refused request is in the list too.
      std::lock_guard lock(mutex);
      tunnels.push_back(recorded);
    }
    // Never reach beyond the loopback address.
    constexpr std::string_view kLoopback = "127.0.0.1:";
    if (request.method() != bhttp::verb::connect || !recorded.target.starts_with(kLoopback)) {
      refuse(client, request.version());
      return;
    }
    tcp::socket upstream(listener.io());
    const auto port = static_cast<std::uint16_t>(std::stoi(recorded.target.substr(kLoopback.size())));
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (error) {
      bhttp::response<bhttp::empty_body> failure{bhttp::status::bad_gateway, request.version()};
      bhttp::write(client, failure, error);
      return;
    }
    // The empty line ends the reply; every later byte on this connection belongs to the tunnel.
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!send_all(client.native_handle(), established.data(), established.size())) {
      return;
    }
    relay(client.native_handle(), upstream.native_handle());
  }

  mutable std::mutex mutex;
  std::vector<TestRequest> tunnels;
  LoopbackListener listener;  // last: its threads use everything above
};

TestConnectProxy::TestConnectProxy() : state_(std::make_unique<State>()) {}

// Stops the listener while the state its threads use still exists.
TestConnectProxy::~TestConnectProxy() { stop(); }

std::uint16_t TestConnectProxy::port() const { return state_->listener.port(); }

std::vector<TestRequest> TestConnectProxy::tunnels() const {
  // The copy is made under the lock, so the caller's list does not change while connections go on.
  std::lock_guard lock(state_->mutex);
  return state_->tunnels;
}

void TestConnectProxy::stop() { state_->listener.stop(); }

}  // namespace talvoro::testing
