/*
 * Turns the short counts and interrupted calls of POSIX `read` and `write` into whole transfers,
 * and closes descriptors that are owned. Both readers share one loop, as `read_all` is
 * `read_at_most` with the largest possible bound. The transfer functions only borrow the
 * descriptor and leave it open.
 */
#include "common/descriptor_io.hpp"

#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <limits>

namespace talvoro::common {

void Descriptor::reset(int fd) noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A short count is no error: if 4 of 10 bytes were taken, the next turn offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<std::string> read_all(int fd) { return read_at_most(fd, std::numeric_limits<std::size_t>::max()); }

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  while (bytes.size() < limit) {
    const std::size_t wanted = std::min(buffer.size(), limit - bytes.size());
    const ssize_t got = ::read(fd, buffer.data(), wanted);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Bytes gathered before the error are dropped, so a caller cannot mistake a partial read for
      // a whole one.
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace talvoro::common
