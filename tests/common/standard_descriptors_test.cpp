// The standard descriptors a caller left closed get /dev/null, so that no descriptor opened later takes
// their place; those left open stay as they are. Each case runs in a forked child, whose descriptors
// the test may close.

#include "common/standard_descriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

// What a child found wrong, one bit each, as its exit status.
enum Fault : int {
  kRefused = 1,        // the fill failed
  kNotFilled = 2,      // a closed descriptor is still closed, or is not /dev/null
  kTouched = 4,        // an open descriptor is no longer what it was
  kFilledAnyway = 8,   // a fill that failed left no descriptor closed
  kWrongReason = 16,   // a fill that failed does not say why
  kSetUp = 32,         // the child could not arrange its descriptors
};

bool same_file(int fd, const struct stat& expected) {
  struct stat seen {};
  return ::fstat(fd, &seen) == 0 && seen.st_dev == expected.st_dev && seen.st_ino == expected.st_ino;
}

// In the child: each standard descriptor a pipe's writing end, then those in `closed` closed; the fill
// with `stand_in`, then what each descriptor is. Async-signal-safe calls only.
int fill_in_child(const std::vector<int>& closed, const char* stand_in) {
  int pipe_fds[2];
  struct stat pipe_end {};
  struct stat null {};
  if (::pipe(pipe_fds) != 0 || ::fstat(pipe_fds[1], &pipe_end) != 0 || ::stat("/dev/null", &null) != 0) {
    return kSetUp;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::dup2(pipe_fds[1], fd) != fd) {
      return kSetUp;
    }
  }
  for (const int fd : closed) {
    ::close(fd);
  }
  const bool filled = fill_closed_standard_descriptors(stand_in);
  const int reason = errno;
  int faults = 0;
  if (!filled) {
    faults |= kRefused;
    faults |= reason == ENOENT ? 0 : kWrongReason;
    faults |= closed.empty() || ::fcntl(closed.front(), F_GETFD) != -1 ? kFilledAnyway : 0;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    bool was_closed = false;
    for (const int each : closed) {
      was_closed = was_closed || each == fd;
    }
    if (!was_closed && !same_file(fd, pipe_end)) {
      faults |= kTouched;
    }
    if (was_closed && filled && !same_file(fd, null)) {
      faults |= kNotFilled;
    }
  }
  return faults;
}

int faults_of(const std::vector<int>& closed, const char* stand_in) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(fill_in_child(closed, stand_in));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return kSetUp;
  }
  return WEXITSTATUS(status);
}

TEST(StandardDescriptorsTest, ClosedOnesGetDevNullAndOpenOnesStay) {
  const struct {
    const char* label;
    std::vector<int> closed;
  } cases[] = {
      {"none closed", {}},
      {"input", {STDIN_FILENO}},
      {"error", {STDERR_FILENO}},
      {"output and error", {STDOUT_FILENO, STDERR_FILENO}},
      {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(faults_of(each.closed, "/dev/null"), 0) << each.label;
  }
}

// Without the stand-in the fill fails with the system's reason, leaving what it could not fill closed
// rather than taking any other file in its place.
TEST(StandardDescriptorsTest, AStandInThatCannotBeOpenedFailsTheFill) {
  EXPECT_EQ(faults_of({STDOUT_FILENO, STDERR_FILENO}, "/no/such/null"), kRefused);
}

}  // namespace
}  // namespace talvoro::common
