#pragma once

// Unix stream sockets that only the same user can reach: the socket sits in a folder of mode 0700
// owned by the user, the socket file itself has mode 0600, and each side checks the other's uid
// (SO_PEERCRED). Messages are lines of text. Used by the single-instance guard and the local bridge.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::framework {

// Creates `folder` with mode 0700 when it is missing. An existing folder must be a real folder (not a
// link) owned by this user; a looser mode is tightened to 0700.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

class UnixStream {
 public:
  UnixStream() = default;
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream();
  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  static std::expected<UnixStream, std::string> connect(const std::filesystem::path& path);

  std::expected<uid_t, std::string> peer_uid() const;
  // The next line without its newline; none at the end of the stream. Lines longer than 1 MiB fail.
  // With a timeout, waiting longer fails with "timed out".
  std::expected<std::optional<std::string>, std::string> read_line(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Writes `line` and a newline.
  std::expected<void, std::string> write_line(std::string_view line);
  // Ends both directions; a reader blocked on this stream in another thread wakes with the end.
  void shutdown();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

class UnixListener {
 public:
  UnixListener() = default;
  ~UnixListener();
  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&& other) noexcept;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Binds `path` (mode 0600) inside a private folder. A stale socket file nobody answers on is
  // replaced; one that still answers fails with "socket {} is in use".
  static std::expected<UnixListener, std::string> bind(const std::filesystem::path& path);

  // The next connection; none once `stop` was called (from any thread).
  std::expected<std::optional<UnixStream>, std::string> accept();
  void stop();
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  int wake_fd_ = -1;  // an eventfd written by `stop`

  void release();  // closes the sockets and removes the socket file
  std::filesystem::path path_;
};

}  // namespace talvoro::framework
