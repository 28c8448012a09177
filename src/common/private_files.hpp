#pragma once

// The database and the telemetry files may hold dictated text, so they are kept from other local
// users: their folders are 0700 and their files 0600, whatever the umask. New folders and files are
// created so; the start-up tightens ones that an earlier run left with wider modes.

#include <expected>
#include <filesystem>
#include <string>

namespace talvoro::common {

// Creates `folder` (its missing parents with the usual modes) as 0700, or makes an existing one 0700.
// The error is the file system's message; failing to tighten a folder of another owner is no error.
std::expected<void, std::string> create_private_directory(const std::filesystem::path& folder);

// Creates an empty `file` as 0600 when it is missing, else makes it 0600.
std::expected<void, std::string> create_private_file(const std::filesystem::path& file);

// Makes `file` 0600 when it exists; a missing file is left missing.
void restrict_to_owner(const std::filesystem::path& file);

}  // namespace talvoro::common
