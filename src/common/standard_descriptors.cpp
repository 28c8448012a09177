#include "common/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/descriptor_io.hpp"

namespace talvoro::common {

namespace {

constexpr const char* kStandIn = "/dev/null";

bool is_closed(int fd) noexcept { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool fill_closed_standard_descriptors(const char* stand_in) noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_closed(fd)) {
      continue;
    }
    // Left open across an exec, as a standard descriptor is: a program started from here gets it too.
    // The open takes the lowest free descriptor: `fd`, since those below it are open by now and no
    // other thread opens any yet.
    if (::open(stand_in, O_RDWR) < 0) {
      return false;
    }
  }
  return true;
}

void hold_standard_descriptors_or_end(std::string_view program) {
  if (fill_closed_standard_descriptors(kStandIn)) {
    return;
  }
  const int error = errno;
  if (!is_closed(STDERR_FILENO)) {
    (void)write_all(STDERR_FILENO, fmt::format("{}: cannot open {} in place of a closed standard descriptor: {}\n",
                                               program, kStandIn, std::strerror(error)));
  }
  ::_exit(1);
}

}  // namespace talvoro::common
