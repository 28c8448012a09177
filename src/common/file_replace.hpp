#pragma once

// Writing a whole file so that a failure never leaves a truncated one: the bytes go to a new file
// beside the target first, which then replaces the target in one rename. Either the old file or the
// complete new one is at the target's path, never a mix.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoro::common {

// Creates or replaces `target` with `bytes`. The new file gets the usual mode of a new file (0666 less
// the umask); a link at the target's path is replaced, not followed. The error names what failed.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// The same, for callers that report the system's error number of the failed step as well.
struct FileReplaceFailure {
  std::string text;
  int error_number = 0;
};
std::expected<void, FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace talvoro::common
