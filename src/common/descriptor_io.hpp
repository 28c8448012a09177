#pragma once

// Whole reads and writes on an open file descriptor, carried on across interrupted calls and short
// counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::common {

// Owns an open file descriptor (or -1, the failed open) and closes it at the end.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes every byte of `bytes`; false on an error, which `errno` then names.
bool write_all(int fd, std::string_view bytes);

// Reads up to the end; none on an error, which `errno` then names.
std::optional<std::string> read_all(int fd);

// Reads up to the end, but never more than `limit` bytes; none on an error, which `errno` then names.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

}  // namespace talvoro::common
