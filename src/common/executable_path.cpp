/*
 * Finds the running program by reading the link Linux keeps under /proc, reporting failure as
 * nullopt instead of throwing.
 */
#include "common/executable_path.hpp"

#include <system_error>

namespace talvoro::common {

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace talvoro::common
