#pragma once

#include <filesystem>
#include <optional>

namespace talvoro::common {

// The path of the running executable, or nothing when the system does not tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace talvoro::common
