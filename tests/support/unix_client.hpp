#pragma once

// A client of a Unix socket that writes raw bytes and reads only when asked, for tests of servers
// facing clients that misbehave: a line begun and never finished, answers never read.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace talvoro::testing {

class RawUnixClient {
 public:
  // Connects to `socket`; a failure fails the test.
  explicit RawUnixClient(const std::filesystem::path& socket);
  ~RawUnixClient();
  RawUnixClient(const RawUnixClient&) = delete;
  RawUnixClient& operator=(const RawUnixClient&) = delete;

  // False once the other end is gone.
  bool send(std::string_view bytes) const;
  // Reads (and drops) what comes until the other end closes; false when it has not closed within
  // `limit` of real time.
  bool closed_within(std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
};

}  // namespace talvoro::testing
