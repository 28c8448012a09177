#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoro::core {

// Appends `json_text` and "\n" at the end of `file`, creating it (mode 0600 less the umask: the
// lines may hold dictated text) when missing.
// The line reaches the file whole or not at all: writers that share the file, in this process or
// another, never mix their lines, and a write that fails half-way is taken back. The error is the
// system's message.
std::expected<void, std::string> append_json_line_text(const std::filesystem::path& file, std::string_view json_text);

}  // namespace talvoro::core
