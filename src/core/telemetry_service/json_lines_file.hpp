#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/private_files.hpp"

namespace talvoro::core {

// A line dropped because another process holds the file's lock, and whether it is the first of its run.
enum class LockedOutLine : std::uint8_t {
  No,     // the append failed for another reason, or not at all
  First,  // the lock stayed held past `kTelemetryLockWait`: the first line dropped since one got through
  Again,  // the file was known locked already, and still was
};

// Why an append wrote nothing.
struct JsonLineFailure {
  std::string message;  // the system's message, the reason for the refusal, or the lock's
  LockedOutLine locked_out = LockedOutLine::No;
};

// A line that reached the file.
struct JsonLineWritten {
  // The lines dropped for another process's lock since the last line that got through: more than none
  // when this line is the first after the lock was let go.
  std::uint64_t dropped_before = 0;
};

// Appends `json_text` and "\n" at the end of the file `name` in `folder`, creating it (mode 0600: the
// lines may hold dictated text) when missing. A link, a file with other names or a file of another
// kind in its place (or a link for one of the folder's own names) is refused and nothing is written;
// see common::open_private_file.
// The line reaches the file whole or not at all: writers that share the file, in this process or
// another, never mix their lines, and a write that fails half-way is taken back.
// The file's lock is waited for at most `kTelemetryLockWait`; a line that would wait longer is dropped,
// and until a line gets through again the later ones do not wait but are dropped while the lock is held,
// so that a file another process keeps locked costs one wait, not one per line. Threads of this process
// take turns at a file without meeting its lock.
std::expected<JsonLineWritten, JsonLineFailure> append_json_line_text(const common::PrivateFolder& folder,
                                                                      std::string_view name,
                                                                      std::string_view json_text);

}  // namespace talvoro::core
