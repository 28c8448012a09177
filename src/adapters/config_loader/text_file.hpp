#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace talvoro::adapters {

// The whole file as UTF-8 text, or the system's reason it could not be had ("No such file or
// directory", "Is a directory", …; "stream did not contain valid UTF-8" for broken text).
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace talvoro::adapters
