/*
 * Forks a child that takes a lock and keeps it while the test goes on. Two pipes join them: the
 * child writes one byte to say whether it has the lock, and the parent closes its end of the other
 * to ask for it back. The constructor returns only after that byte, and `release` closes the pipe
 * before it waits for the child.
 */
#include "support/lock_held_elsewhere.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace talvoro::testing {
namespace {

// Waits in the fork until the test closes its end of the pipe (or ends) or `hold` has passed.
void wait_for_release(int release_fd, std::chrono::milliseconds hold) {
  // The end is fixed once, so a poll restarted after a signal does not lengthen the hold.
  const auto until = std::chrono::steady_clock::now() + hold;
  for (;;) {
    // Rounded up, 0.4 ms left becomes 1 ms; rounded down it would be 0 and end the hold early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      return;
    }
    pollfd watched{.fd = release_fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      return;
    }
  }
}

}  // namespace

LockHeldElsewhere::LockHeldElsewhere(const TakeLock& take, std::chrono::milliseconds hold, const std::string& what) {
  int taken_pipe[2];
  int release_pipe[2];
  // Close-on-exec, so that the programs the test starts keep neither end: the holder sees the release
  // when the test alone closes its end.
  if (::pipe2(taken_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make a pipe for the holder of " + what);
  }
  if (::pipe2(release_pipe, O_CLOEXEC) != 0) {
    ::close(taken_pipe[0]);
    ::close(taken_pipe[1]);
    throw std::runtime_error("cannot make a pipe for the holder of " + what);
  }
  holder_ = ::fork();
  // The child closes its own copy of the release pipe's write end; with that copy open it would
  // never see the parent's close.
  if (holder_ == 0) {
    ::close(taken_pipe[0]);
    ::close(release_pipe[1]);
    char taken = 0;
    try {
      const std::shared_ptr<void> lock = take();
      taken = lock ? 1 : 0;
      (void)::write(taken_pipe[1], &taken, 1);
      if (lock) {
        wait_for_release(release_pipe[0], hold);
      }
    } catch (const std::exception&) {
      (void)::write(taken_pipe[1], &taken, 1);
    }
    ::_exit(0);  // no exit handlers: they belong to the test run
  }
  ::close(taken_pipe[1]);
  ::close(release_pipe[0]);
  release_fd_ = release_pipe[1];
  char taken = 0;
  ssize_t got = -1;
  // A failed fork skips the loop and leaves `got` at -1. A child that dies without writing gives
  // 0, because the parent has already closed its copy of the write end.
  while (holder_ > 0 && (got = ::read(taken_pipe[0], &taken, 1)) < 0 && errno == EINTR) {
  }
  ::close(taken_pipe[0]);
  if (got != 1 || taken != 1) {
    // The destructor does not run for a constructor that throws, so the pipe and the child are
    // dealt with here.
    release();
    throw std::runtime_error("cannot take " + what + " in another process");
  }
}

LockHeldElsewhere::~LockHeldElsewhere() { release(); }

void LockHeldElsewhere::release() {
  if (release_fd_ >= 0) {
    ::close(release_fd_);
    release_fd_ = -1;
  }
  if (holder_ <= 0) {
    return;
  }
  int status = 0;
  // Reaps the child, so no zombie is left; setting `holder_` to -1 makes a later call do nothing.
  while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
  }
  holder_ = -1;
}

FileLockHeldElsewhere::FileLockHeldElsewhere(const std::filesystem::path& file, std::chrono::milliseconds hold)
    : LockHeldElsewhere(
          [file]() -> std::shared_ptr<void> {
            // The file is opened inside the fork because a flock belongs to the open itself: a
            // descriptor inherited from the test would share its lock.
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) {
              return nullptr;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
              ::close(fd);
              return nullptr;
            }
            return std::shared_ptr<void>(new int(fd), [](int* held) {
              ::close(*held);
              delete held;
            });
          },
          hold, "the lock of " + file.string()) {}

}  // namespace talvoro::testing
