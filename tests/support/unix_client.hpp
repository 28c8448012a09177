#pragma once

// A client of a Unix socket that writes raw bytes and reads only when asked, for tests of servers
// facing clients that misbehave: a line begun and never finished, answers never read, a sending side
// ended while answers are still to come.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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
  // Ends this side's sending, as `nc -N` does after its input; reading goes on.
  void end_sending() const;
  // Everything that comes until the other end closes; none when it has not closed within `limit` of
  // real time.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds limit) const;
  // The same, dropping what came.
  bool closed_within(std::chrono::milliseconds limit) const { return read_until_closed(limit).has_value(); }

 private:
  // Waits at most until `until` for something to read: the count read into `buffer`, 0 at the end,
  // none when nothing came in time.
  std::optional<std::size_t> receive(char* buffer, std::size_t size, std::chrono::steady_clock::time_point until) const;

  int fd_ = -1;
};

}  // namespace talvoro::testing
