/*
 * Drives one end of a Unix stream socket with plain system calls, so that a test decides when
 * bytes go out and when they are read. Sends pass MSG_NOSIGNAL, so a vanished peer shows as a
 * return value and not as a signal that ends the test run. Reads go through `receive`, which polls
 * against a deadline first. The listener works the other way round: one thread accepts and records
 * streams and their serving threads under a mutex, and the destructor ends that thread before it
 * takes the lists apart.
 */
#include "support/unix_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace talvoro::testing {

RawUnixClient::RawUnixClient(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Records the failure and goes on, so the object exists even without a connection; the
    // destructor closes the socket if there is one.
    ADD_FAILURE() << "cannot connect to " << socket << ": " << std::strerror(errno);
  }
}

RawUnixClient::~RawUnixClient() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

RawUnixClient::Pair RawUnixClient::connected_pair() {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
  }
  // A plain `new`, because the constructor that takes a descriptor is private and `make_unique`
  // could not reach it.
  return Pair{std::unique_ptr<RawUnixClient>(new RawUnixClient(ends[0])),
              std::make_shared<framework::UnixStream>(common::Descriptor(ends[1]))};
}

bool RawUnixClient::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // May take only part of the bytes, and waits while the socket is full; the loop goes on with
    // what is left.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::size_t RawUnixClient::send_what_fits(std::string_view bytes) const {
  while (true) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    return sent < 0 ? 0 : static_cast<std::size_t>(sent);
  }
}

bool RawUnixClient::fill_with(std::string_view line) const {
  // Writes of one page each: the socket takes such a write whole or not at all, so lines stay whole.
  constexpr std::size_t kWrite = 4096;
  // With its newline a line has to fit one page, so it may have at most 4095 characters. A line of
  // 99 makes 100 bytes, and 40 of them fill a write of 4000.
  const std::size_t line_size = line.size() + 1;
  std::string lines;
  while (lines.size() + line_size <= kWrite) {
    lines.append(line);
    lines.push_back('\n');
  }
  while (true) {
    const ssize_t sent = ::send(fd_, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0) {
      // A full socket is the goal here and gives true; other errors mean the connection is of no
      // more use.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Should the system still cut one short, its rest goes as the socket makes room.
    if (static_cast<std::size_t>(sent) < lines.size()) {
      return send(std::string_view(lines).substr(static_cast<std::size_t>(sent)));
    }
  }
}

void RawUnixClient::end_sending() const { ::shutdown(fd_, SHUT_WR); }

std::optional<std::size_t> RawUnixClient::receive(char* buffer, std::size_t size,
                                                  std::chrono::steady_clock::time_point until) const {
  while (true) {
    // Rounded up, so 0.3 ms left still polls for 1 ms instead of spinning with 0; the count drops
    // to 0 only once the deadline is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd readable{fd_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return std::nullopt;
    }
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // A failure is a reset by a server that closed with bytes unread: the end as well.
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
}

bool RawUnixClient::received_within(std::chrono::milliseconds limit) const {
  std::array<char, 65536> buffer;
  const auto got = receive(buffer.data(), buffer.size(), std::chrono::steady_clock::now() + limit);
  // A count of 0 is the end of the stream, which does not pass for something received.
  return got && *got > 0;
}

std::optional<std::string> RawUnixClient::read_until_closed(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::array<char, 65536> buffer;
  std::string received;
  while (true) {
    // The deadline is fixed once for the whole read, so a peer that sends a byte now and then
    // cannot stretch it.
    const auto got = receive(buffer.data(), buffer.size(), until);
    if (!got) {
      return std::nullopt;
    }
    if (*got == 0) {
      return received;
    }
    received.append(buffer.data(), *got);
  }
}

RawUnixListener::RawUnixListener(const std::filesystem::path& socket, Serve serve) : serve_(std::move(serve)) {
  auto bound = framework::UnixListener::bind(socket);
  if (!bound) {
    ADD_FAILURE() << "cannot listen on " << socket << ": " << bound.error();
    // No accepting thread is started then, which is why the destructor asks whether it is
    // joinable.
    return;
  }
  listener_ = std::move(*bound);
  accepting_ = std::thread([this] { accept_all(); });
}

RawUnixListener::~RawUnixListener() {
  // The order matters. Once the accepting thread is joined, nothing adds to the lists any more, so
  // no stream misses its shutdown and no thread its join. The shutdowns come before the joins
  // because a `serve` blocked on its stream returns only after them.
  listener_.stop();
  if (accepting_.joinable()) {
    accepting_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
      stream->shutdown();
    }
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void RawUnixListener::accept_all() {
  while (true) {
    auto accepted = listener_.accept();
    // Ends on an error as well as on an accept that brings no connection; the destructor's join
    // depends on this loop returning after `stop`.
    if (!accepted || !*accepted) {
      return;
    }
    const auto stream = std::make_shared<framework::UnixStream>(std::move(**accepted));
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    if (serve_) {
      // The thread holds its own reference to the stream and uses `serve_` through `this`, so it
      // must be joined before the listener is gone.
      threads_.emplace_back([this, stream] { serve_(*stream); });
    }
  }
}

}  // namespace talvoro::testing
