#pragma once

// Whole reads and writes on an open file descriptor, carried on across interrupted calls and short
// counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro::common {

// Owns an open file descriptor (or -1: none, or the failed open) and closes it at the end. Moving
// hands the descriptor over and leaves -1 behind.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held (if any) and takes `fd` in its place.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Writes every byte of `bytes`; false on an error, which `errno` then names.
bool write_all(int fd, std::string_view bytes);

// Reads up to the end; none on an error, which `errno` then names.
std::optional<std::string> read_all(int fd);

// Reads up to the end, but never more than `limit` bytes; none on an error, which `errno` then names.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

}  // namespace talvoro::common
