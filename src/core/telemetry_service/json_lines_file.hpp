#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/private_files.hpp"

namespace talvoro::core {

// Appends `json_text` and "\n" at the end of the file `name` in `folder`, creating it (mode 0600: the
// lines may hold dictated text) when missing. A link, a file with other names or a file of another
// kind in its place (or a link for one of the folder's own names) is refused and nothing is written;
// see common::open_private_file.
// The line reaches the file whole or not at all: writers that share the file, in this process or
// another, never mix their lines, and a write that fails half-way is taken back. The error is the
// system's message or the reason for the refusal.
std::expected<void, std::string> append_json_line_text(const common::PrivateFolder& folder, std::string_view name,
                                                       std::string_view json_text);

}  // namespace talvoro::core
