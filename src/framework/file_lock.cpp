/*
 * Takes an exclusive flock by trying without blocking and pausing between tries, so that a
 * deadline or the caller's callback can end the wait; the locked descriptor then moves into the
 * returned object.
 */
#include "framework/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

// The lock is only ever held for the moment of a connect or a bind, so a short poll finds it free.
constexpr std::chrono::milliseconds kRetryPause{1};

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path,
                                                       std::chrono::milliseconds limit,
                                                       const std::function<bool()>& stop_waiting) {
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the lock.
  common::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return std::unexpected(fmt::format("lock {}: {}", path.string(), std::strerror(errno)));
    }
    // Looked at only after a failed try, so a limit of zero still makes one attempt at the lock.
    if (std::chrono::steady_clock::now() >= until || (stop_waiting && stop_waiting())) {
      return std::unexpected(fmt::format("lock {}: still held by another process", path.string()));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  return FileLock(std::move(fd));
}

}  // namespace talvoro::framework
