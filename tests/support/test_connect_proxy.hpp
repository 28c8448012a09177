#pragma once

// An HTTP proxy on 127.0.0.1 that only tunnels: it answers CONNECT to a 127.0.0.1 port with 200 and
// relays bytes both ways; every other request, and tunnels elsewhere, get 403.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace talvoro::testing {

class TestConnectProxy {
 public:
  TestConnectProxy();
  ~TestConnectProxy();
  TestConnectProxy(const TestConnectProxy&) = delete;
  TestConnectProxy& operator=(const TestConnectProxy&) = delete;

  std::uint16_t port() const;
  // The CONNECT requests received (target "host:port", headers as sent).
  std::vector<TestRequest> tunnels() const;

  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvoro::testing
