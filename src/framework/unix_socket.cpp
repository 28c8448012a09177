#include "framework/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/deadline.hpp"

namespace talvoro::framework {
namespace {

constexpr int kOutOfDescriptorsPauseMs = 50;
// What one read of a line takes at most, short of room from a budget.
constexpr std::size_t kReadChunk = 4096;
// A buffer left larger than this after a line was taken out of it is shrunk to what it still holds.
constexpr std::size_t kKeptBuffer = 4 * kReadChunk;

std::string system_error(std::string_view step) { return fmt::format("{}: {}", step, std::strerror(errno)); }

// What bind and connect are given for a socket path, and the folder descriptor it may name.
struct SocketAddress {
  sockaddr_un address{};
  common::Descriptor folder;  // kept open until the bind or connect is made
};

// The path itself when it fits in `sun_path` (108 bytes). A longer one, such as a socket in a deep home
// folder, is named through a descriptor of its folder, "/proc/self/fd/N/<name>": the system resolves
// that to the same file, and its length no longer depends on the folder's path.
std::expected<SocketAddress, std::string> address_of(const std::filesystem::path& path) {
  SocketAddress target;
  target.address.sun_family = AF_UNIX;
  const auto fill = [&target](const std::string& text) {
    if (text.empty() || text.size() >= sizeof(target.address.sun_path)) {
      return false;
    }
    std::memcpy(target.address.sun_path, text.data(), text.size());
    return true;
  };
  const std::string text = path.string();
  if (fill(text)) {
    return target;
  }
  // A bare name is its whole address already (relative to the working folder): through the folder's
  // descriptor it would only grow.
  const std::string name = path.filename().string();
  if (name.empty() || !path.has_parent_path()) {
    return std::unexpected(fmt::format("socket path {} is empty or too long", text));
  }
  const std::filesystem::path folder = path.parent_path();
  target.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.folder.valid()) {
    return std::unexpected(system_error(fmt::format("open {}", folder.string())));
  }
  if (!fill(fmt::format("/proc/self/fd/{}/{}", target.folder.get(), name))) {
    return std::unexpected(fmt::format("socket path {} is empty or too long", text));
  }
  return target;
}

const sockaddr* as_sockaddr(const SocketAddress& target) { return reinterpret_cast<const sockaddr*>(&target.address); }

common::Descriptor new_socket() { return common::Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

using Clock = UnixStream::Clock;

// What is left until `until` as a socket's send timeout: at least a microsecond, since none at all
// tells the system to wait without a bound.
timeval send_timeout_until(Clock::time_point until) {
  const auto left = std::max(std::chrono::ceil<std::chrono::microseconds>(until - Clock::now()),
                             std::chrono::microseconds(1));
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  return timeout;
}

// The end of a wait's next slice: its deadline, or while `stop_waiting` may end it, no later than its
// next look at it.
Clock::time_point slice_end(Clock::time_point until, const StopWaiting& stop_waiting) {
  return stop_waiting ? std::min(until, Clock::now() + kStopWaitingInterval) : until;
}

bool asked_to_stop_waiting(const StopWaiting& stop_waiting) { return stop_waiting && stop_waiting(); }

// A connect waits while the listener's queue is full, as long as the socket's send timeout lets it
// (without `until`, for as long as it stays full): a listener that is stopped or does not accept leaves
// it full. With `stop_waiting` it waits in slices, asking it between them.
std::expected<UnixStream, ConnectError> connect_waiting(const std::filesystem::path& path,
                                                        std::optional<Clock::time_point> until,
                                                        const StopWaiting& stop_waiting = {}) {
  const auto address = address_of(path);
  if (!address) {
    return std::unexpected(ConnectError{ConnectFailure::System, address.error()});
  }
  common::Descriptor fd = new_socket();
  if (!fd.valid()) {
    return std::unexpected(ConnectError{ConnectFailure::System, system_error("socket")});
  }
  while (true) {
    if (until) {
      if (asked_to_stop_waiting(stop_waiting)) {
        return std::unexpected(
            ConnectError{ConnectFailure::Stopped, fmt::format("connect {}: stopped waiting", path.string())});
      }
      const timeval timeout = send_timeout_until(slice_end(*until, stop_waiting));
      if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
        return std::unexpected(ConnectError{ConnectFailure::System, system_error("socket timeout")});
      }
    }
    if (::connect(fd.get(), as_sockaddr(*address), sizeof(address->address)) == 0) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    if (until && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stop_waiting && Clock::now() < *until) {
        continue;  // only a slice has ended
      }
      return std::unexpected(ConnectError{ConnectFailure::TimedOut, fmt::format("connect {}: timed out", path.string())});
    }
    return std::unexpected(ConnectError{ConnectFailure::System, system_error(fmt::format("connect {}", path.string()))});
  }
  if (until) {
    // Later writes wait by their own deadlines, if any.
    const timeval no_timeout{};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &no_timeout, sizeof(no_timeout)) != 0) {
      return std::unexpected(ConnectError{ConnectFailure::System, system_error("socket timeout")});
    }
  }
  return UnixStream(std::move(fd));
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return std::unexpected(system_error(fmt::format("create {}", folder.string())));
  }
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(system_error(fmt::format("inspect {}", folder.string())));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  }
  if (created) {
    // The umask may have taken more than the group's and others' bits.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return std::unexpected(system_error(fmt::format("restrict {}", folder.string())));
    }
    return {};
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(fmt::format("{} is writable by other users (mode {:o}); choose a folder only you may change",
                                       folder.string(), info.st_mode & 07777));
  }
  return {};
}

std::expected<UnixStream, std::string> UnixStream::connect(const std::filesystem::path& path) {
  auto stream = connect_waiting(path, std::nullopt);
  if (!stream) {
    return std::unexpected(std::move(stream.error().text));
  }
  return std::move(*stream);
}

std::expected<UnixStream, ConnectError> UnixStream::connect(const std::filesystem::path& path, Clock::time_point until,
                                                            const StopWaiting& stop_waiting) {
  return connect_waiting(path, until, stop_waiting);
}

std::expected<uid_t, std::string> UnixStream::peer_uid() const {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(system_error("peer credentials"));
  }
  return credentials.uid;
}

std::expected<std::optional<std::string>, ReadError> UnixStream::read_line(LineDeadline deadline, std::size_t longest) {
  return next_line(deadline, longest, nullptr);
}

std::expected<std::optional<BudgetedLine>, ReadError> UnixStream::read_line(LineDeadline deadline,
                                                                            std::size_t longest, LineBudget& budget) {
  auto line = next_line(deadline, longest, &budget);
  if (!line || !*line) {
    // The connection is done with: what it holds of a line goes at once, not when the stream goes
    // (which an answer still owed may keep).
    buffer_ = std::string();
    room_.give_back();
    if (!line) {
      return std::unexpected(std::move(line.error()));
    }
    return std::optional<BudgetedLine>{};
  }
  return std::optional<BudgetedLine>(BudgetedLine{std::move(room_), std::move(**line)});
}

std::expected<std::optional<std::string>, ReadError> UnixStream::next_line(LineDeadline deadline, std::size_t longest,
                                                                           LineBudget* budget) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> until;
  if (deadline.whole) {
    until = Clock::now() + *deadline.whole;
  }
  const auto line_begun = [&] {
    if (deadline.once_begun) {
      const auto end = Clock::now() + *deadline.once_begun;
      until = until ? std::min(*until, end) : end;
    }
  };
  if (!buffer_.empty()) {
    line_begun();
  }
  // Only what came since the last look is searched for the newline, so that a long line costs no more
  // than its length.
  std::size_t searched = 0;
  char chunk[kReadChunk];
  while (true) {
    const auto newline = buffer_.find('\n', searched);
    if ((newline == std::string::npos ? buffer_.size() : newline) > longest) {
      return std::unexpected(ReadError{ReadFailure::TooLong, "line too long"});
    }
    if (newline != std::string::npos) {
      return std::optional<std::string>(take_line(newline));
    }
    searched = buffer_.size();
    if (budget != nullptr && room_.bytes() == 0 && buffer_.size() >= LineBudget::kUnsharedBytes) {
      // Room for the longest line, so that once granted the line never waits again: whoever holds room
      // gives it back without waiting for anyone.
      const auto asked = Clock::now();
      auto room = budget->take(longest + 1);
      if (!room) {
        return std::optional<std::string>{};
      }
      room_ = std::move(*room);
      if (until) {
        *until += Clock::now() - asked;
      }
      buffer_.reserve(longest + 1);
    }
    if (until) {
      const auto left = common::time_left_until(*until);
      if (left.count() == 0) {
        return std::unexpected(ReadError{ReadFailure::TimedOut, "timed out"});
      }
      if (asked_to_stop_waiting(deadline.stop_waiting)) {
        return std::unexpected(ReadError{ReadFailure::Stopped, "stopped waiting"});
      }
      pollfd waiting{fd_.get(), POLLIN, 0};
      const auto slice = common::time_left_until(slice_end(*until, deadline.stop_waiting));
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max(slice, std::chrono::milliseconds(1)).count()));
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(ReadError{ReadFailure::System, system_error("poll")});
      }
      if (ready == 0) {
        continue;  // the checks above answer
      }
    }
    const bool begins = buffer_.empty();
    ssize_t got = 0;
    if (room_.bytes() > 0) {
      got = receive_within_room(longest + 1 - buffer_.size());
    } else {
      // Short of room, a line stays within the unshared part.
      const std::size_t most =
          budget != nullptr ? std::min(sizeof(chunk), LineBudget::kUnsharedBytes - buffer_.size()) : sizeof(chunk);
      got = ::recv(fd_.get(), chunk, most, 0);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(ReadError{ReadFailure::System, system_error("read")});
    }
    if (got == 0) {
      return std::optional<std::string>{};
    }
    if (begins) {
      line_begun();
    }
  }
}

std::string UnixStream::take_line(std::size_t newline) {
  if (newline + 1 == buffer_.size()) {
    // The line is all the buffer holds: its memory, however large it grew, goes with the line.
    std::string line = std::move(buffer_);
    buffer_ = std::string();
    line.pop_back();
    return line;
  }
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  if (buffer_.capacity() > kKeptBuffer) {
    buffer_.shrink_to_fit();
  }
  return line;
}

ssize_t UnixStream::receive_within_room(std::size_t most) {
  // Straight into the buffer reserved for the line, through its newline and no further: a look first
  // at what has come, then the same bytes taken, so that the next line's bytes stay in the socket.
  const std::size_t had = buffer_.size();
  ssize_t got = 0;
  buffer_.resize_and_overwrite(had + most, [&](char* data, std::size_t) noexcept {
    char* const tail = data + had;
    got = ::recv(fd_.get(), tail, most, MSG_PEEK);
    if (got > 0) {
      const auto* const newline = static_cast<const char*>(std::memchr(tail, '\n', static_cast<std::size_t>(got)));
      const std::size_t through = newline != nullptr ? static_cast<std::size_t>(newline - tail) + 1
                                                     : static_cast<std::size_t>(got);
      got = ::recv(fd_.get(), tail, through, 0);
    }
    return had + (got > 0 ? static_cast<std::size_t>(got) : 0);
  });
  return got;
}

std::expected<void, std::string> UnixStream::write_line(std::string_view line, std::optional<Clock::time_point> until,
                                                        const StopWaiting& stop_waiting) {
  std::string whole(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  while (!rest.empty()) {
    if (until) {
      const auto left = common::time_left_until(*until);
      if (left.count() == 0) {
        return std::unexpected(std::string("write: timed out"));
      }
      if (asked_to_stop_waiting(stop_waiting)) {
        return std::unexpected(std::string("write: stopped waiting"));
      }
      pollfd waiting{fd_.get(), POLLOUT, 0};
      const auto slice = common::time_left_until(slice_end(*until, stop_waiting));
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max(slice, std::chrono::milliseconds(1)).count()));
      if (ready < 0 && errno != EINTR) {
        return std::unexpected(system_error("poll"));
      }
      if (ready <= 0) {
        continue;  // the checks above answer
      }
    }
    const int flags = until ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL;
    const ssize_t sent = ::send(fd_.get(), rest.data(), rest.size(), flags);
    if (sent < 0) {
      if (errno == EINTR || (until && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        continue;
      }
      return std::unexpected(system_error("write"));
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void UnixStream::shutdown() const {
  if (fd_.valid()) {
    ::shutdown(fd_.get(), SHUT_RDWR);
  }
}

void UnixStream::stop_reading() const {
  if (fd_.valid()) {
    ::shutdown(fd_.get(), SHUT_RD);
  }
}

bool UnixStream::peer_gone() const {
  if (!fd_.valid()) {
    return true;
  }
  // The system reports a hang-up once neither direction is open: the peer's close shuts both, its half
  // close only this end's reading.
  pollfd waiting{fd_.get(), 0, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLHUP | POLLERR)) != 0;
}

UnixListener::~UnixListener() { release(); }

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    wake_fd_ = std::move(other.wake_fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<UnixListener, std::string> UnixListener::bind(const std::filesystem::path& path,
                                                            std::optional<Clock::time_point> until,
                                                            const StopWaiting& stop_waiting) {
  // A bare name's folder is the working folder.
  if (auto folder = ensure_private_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
      !folder) {
    return std::unexpected(folder.error());
  }
  const auto address = address_of(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  struct stat existing{};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return std::unexpected(fmt::format("{} exists and is not a socket", path.string()));
    }
    // A listener whose queue stays full until `until` (a stopped one) is there all the same.
    const auto answer = connect_waiting(path, until, stop_waiting);
    if (answer || answer.error().reason == ConnectFailure::TimedOut) {
      return std::unexpected(fmt::format("socket {} is in use", path.string()));
    }
    if (answer.error().reason == ConnectFailure::Stopped) {
      return std::unexpected(fmt::format("the check of socket {} stopped waiting", path.string()));
    }
    ::unlink(path.c_str());
  }
  UnixListener listener;
  listener.fd_ = new_socket();
  listener.wake_fd_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!listener.fd_.valid() || !listener.wake_fd_.valid()) {
    return std::unexpected(system_error("socket"));
  }
  if (::bind(listener.fd_.get(), as_sockaddr(*address), sizeof(address->address)) != 0) {
    return std::unexpected(system_error(fmt::format("bind {}", path.string())));
  }
  listener.path_ = path;
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.fd_.get(), 16) != 0) {
    return std::unexpected(system_error(fmt::format("listen on {}", path.string())));
  }
  return listener;
}

std::expected<std::optional<UnixStream>, std::string> UnixListener::accept() {
  while (true) {
    pollfd waiting[2] = {{fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(system_error("poll"));
    }
    if (waiting[1].revents != 0) {
      return std::optional<UnixStream>{};
    }
    common::Descriptor fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection waits in the backlog until ending connections give descriptors back.
        pollfd stopping{wake_fd_.get(), POLLIN, 0};
        (void)::poll(&stopping, 1, kOutOfDescriptorsPauseMs);
        continue;
      }
      return std::unexpected(system_error("accept"));
    }
    return std::optional<UnixStream>(UnixStream(std::move(fd)));
  }
}

void UnixListener::stop() {
  if (wake_fd_.valid()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof(one));
  }
}

void UnixListener::release() {
  if (fd_.valid()) {
    // Removed before the socket closes: once it is closed, another launch may take the file for a
    // stale one and bind its own in its place, which must not be the file removed here.
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
    fd_.reset();
  }
  wake_fd_.reset();
}

}  // namespace talvoro::framework
