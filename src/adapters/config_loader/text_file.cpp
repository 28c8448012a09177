/*
 * Reads a file in chunks through the POSIX calls and hands it out only if the whole of it is valid
 * UTF-8. The check waits for the end because a multi-byte character may be split between two
 * chunks.
 */
#include "adapters/config_loader/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/utf8.hpp"

namespace talvoro::adapters {
namespace {

std::string system_message(int error_number) { return std::generic_category().message(error_number); }

}  // namespace

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(system_message(errno));
  }
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      // A signal arrived before any data did; the read is simply repeated.
      if (errno == EINTR) {
        continue;
      }
      // Saved first, since close may overwrite errno.
      const int error_number = errno;
      ::close(fd);
      return std::unexpected(system_message(error_number));
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (!common::utf8::is_valid(text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace talvoro::adapters
