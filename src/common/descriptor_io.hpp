#pragma once

// Whole reads and writes on an open file descriptor, carried on across interrupted calls and short
// counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::common {

// Writes every byte of `bytes`; false on an error, which `errno` then names.
bool write_all(int fd, std::string_view bytes);

// Reads up to the end; none on an error, which `errno` then names.
std::optional<std::string> read_all(int fd);

// Reads up to the end, but never more than `limit` bytes; none on an error, which `errno` then names.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

}  // namespace talvoro::common
