#pragma once

// Reading back a JSON-lines file the way a log reader would: line by line, each parsed on its own.

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace talvoro::testing {

// The raw lines of a file, without their "\n". A last line without its "\n" is returned too, so a
// half-written line shows up. A missing file has no lines.
std::vector<std::string> read_lines(const std::filesystem::path& file);

// Every line parsed strictly; a line that does not parse fails the current test and is skipped.
std::vector<common::json::Json> read_json_lines(const std::filesystem::path& file);

// True when the file is empty or ends with "\n".
bool ends_with_complete_line(const std::filesystem::path& file);

}  // namespace talvoro::testing
