#pragma once

// Unix stream sockets that only the same user can reach: the socket sits in a folder of the user's
// that nobody else may change, the socket file itself has mode 0600, and each side checks the other's
// uid (SO_PEERCRED). Messages are lines of text. Used by the single-instance guard and the local bridge.
// A socket path may be as long as the file system allows, not only the 107 bytes of a socket address.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/descriptor_io.hpp"
#include "framework/line_budget.hpp"

namespace talvoro::framework {

// Creates `folder` with mode 0700 when it is missing. An existing folder is used as it is, and only
// when it is a real folder (not a link) owned by this user that neither its group nor others may write
// to; any other is refused, never changed (it may be a shared folder such as /tmp).
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// The longest line `read_line` takes unless told otherwise: the single-instance channel's.
inline constexpr std::size_t kDefaultLineLimit = std::size_t{1} << 20;

// Asked while a wait with a deadline goes on (a connect, a line's read or write, the check of a socket
// already there): once it answers true, the wait ends before its deadline, as when the program is asked
// to stop meanwhile.
using StopWaiting = std::function<bool()>;
// How often such a wait asks it: the longest the wait goes on once it answers true.
inline constexpr std::chrono::milliseconds kStopWaitingInterval{20};

// How long reading one line may take; past either limit the read fails with "timed out", and once
// `stop_waiting` says so (with a deadline) with "stopped waiting".
struct LineDeadline {
  std::optional<std::chrono::milliseconds> whole{};       // from the call to the line's end
  std::optional<std::chrono::milliseconds> once_begun{};  // from the line's first byte to its end
  StopWaiting stop_waiting{};
};

// Why reading a line failed, for callers that act on the reason; the text is for people.
enum class ReadFailure : std::uint8_t {
  TimedOut,  // past the line's deadline: "timed out"
  Stopped,   // ended by the deadline's `stop_waiting`: "stopped waiting"
  TooLong,   // longer than the line's limit: "line too long"
  System,    // the system refused the wait or the read: the step and the system's reason
};

struct ReadError {
  ReadFailure reason;
  std::string text;
};

// Why a connect with a deadline failed, for callers that act on the reason.
enum class ConnectFailure : std::uint8_t {
  TimedOut,  // a listener is there but took no connection before the deadline (stopped, or its queue full)
  Stopped,   // the same, ended before the deadline by `stop_waiting`
  System,    // no listener (refused, no such socket), or the system refused a step
};

struct ConnectError {
  ConnectFailure reason;
  std::string text;
};

// A line a server read with room from its `LineBudget` (none for a line no longer than the budget's
// unshared part). The room goes with the line: it is given back once the line, handled, is dropped.
struct BudgetedLine {
  LineBudget::Room room;
  std::string text;  // declared after its room, so that it is freed first
};

class UnixStream {
 public:
  using Clock = std::chrono::steady_clock;

  UnixStream() = default;
  explicit UnixStream(common::Descriptor fd) : fd_(std::move(fd)) {}

  // Waits as long as the listener's queue of unaccepted connections stays full.
  static std::expected<UnixStream, std::string> connect(const std::filesystem::path& path);
  // The same, waiting for room in that queue only until `until`, then failing with
  // "connect <path>: timed out", or until `stop_waiting` says so ("connect <path>: stopped waiting").
  static std::expected<UnixStream, ConnectError> connect(const std::filesystem::path& path, Clock::time_point until,
                                                         const StopWaiting& stop_waiting = {});

  std::expected<uid_t, std::string> peer_uid() const;
  // The next line without its newline; none at the end of the stream. A line longer than `longest`
  // bytes fails. The deadline bounds the whole line, however its bytes trickle in.
  std::expected<std::optional<std::string>, ReadError> read_line(LineDeadline deadline = {},
                                                                 std::size_t longest = kDefaultLineLimit);
  // The same for a connection of a server that serves many: once a line grows past the budget's
  // unshared part, it is read further only with room for a whole line of `longest` from `budget`.
  // While it waits for that room its bytes wait in the socket and its deadline does not run; once the
  // budget has stopped the read ends as at the end of the stream. A line that fails or is cut off by
  // the end is dropped with its room.
  std::expected<std::optional<BudgetedLine>, ReadError> read_line(LineDeadline deadline, std::size_t longest,
                                                                  LineBudget& budget);
  // Writes `line` and a newline. With `until`, a peer that leaves the line unread is waited for only
  // until then, and the write fails with "write: timed out" (part of the line may have gone out), or
  // until `stop_waiting` says so ("write: stopped waiting").
  std::expected<void, std::string> write_line(std::string_view line, std::optional<Clock::time_point> until = {},
                                              const StopWaiting& stop_waiting = {});
  // Ends both directions; a reader or writer blocked on this stream in another thread wakes with the
  // end (a reader) or an error (a writer).
  void shutdown() const;
  // Ends the reading direction only: a blocked reader wakes with the end, writes still go out.
  void stop_reading() const;
  // True once the peer has closed, so that nothing written would reach it; a peer that only ended its
  // sending side is not gone. Never waits.
  bool peer_gone() const;
  bool is_open() const { return fd_.valid(); }

 private:
  std::expected<std::optional<std::string>, ReadError> next_line(LineDeadline deadline, std::size_t longest,
                                                                 LineBudget* budget);
  // The line up to `newline` out of the buffer.
  std::string take_line(std::size_t newline);
  // Reads into the buffer, whose room was taken, at most `most` bytes and none past a newline.
  ssize_t receive_within_room(std::size_t most);

  common::Descriptor fd_;
  std::string buffer_;
  LineBudget::Room room_;  // held for the line in `buffer_` once it has grown past the unshared part
};

class UnixListener {
 public:
  UnixListener() = default;
  ~UnixListener();
  UnixListener(UnixListener&& other) noexcept = default;
  // Lets go of this listener's own socket (see `release`) before taking over `other`'s.
  UnixListener& operator=(UnixListener&& other) noexcept;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Binds `path` (mode 0600) inside a private folder (see `ensure_private_folder`; for a bare name, the
  // working folder, as for `UnixStream::connect`). A stale socket
  // file nobody answers on is replaced; one that still answers fails with "socket {} is in use". With
  // `until`, a listener there that takes no connection is waited for only until then, and counts as
  // answering; a wait that `stop_waiting` ends fails with "the check of socket {} stopped waiting".
  static std::expected<UnixListener, std::string> bind(const std::filesystem::path& path,
                                                       std::optional<UnixStream::Clock::time_point> until = {},
                                                       const StopWaiting& stop_waiting = {});

  // The next connection; none once `stop` was called (from any thread). While the process is out of
  // file descriptors it waits for them rather than failing.
  std::expected<std::optional<UnixStream>, std::string> accept();
  void stop();
  const std::filesystem::path& path() const { return path_; }

 private:
  common::Descriptor fd_;
  common::Descriptor wake_fd_;  // an eventfd written by `stop`

  void release();  // removes the socket file, then closes the sockets
  std::filesystem::path path_;
};

}  // namespace talvoro::framework
