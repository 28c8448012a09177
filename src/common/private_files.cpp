#include "common/private_files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::common {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> create_private_directory(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      return std::unexpected(error.message());
    }
  }
  // Made with its final mode, so there is no moment at which another user could open it.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
    return {};
  }
  if (errno != EEXIST) {
    return std::unexpected(system_message(errno));
  }
  if (!std::filesystem::is_directory(folder, error)) {
    return std::unexpected(system_message(ENOTDIR));
  }
  (void)::chmod(folder.c_str(), kPrivateFolderMode);
  return {};
}

std::expected<void, std::string> create_private_file(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), kPrivateFileMode) == 0) {
    return {};
  }
  if (errno != ENOENT) {
    return std::unexpected(system_message(errno));
  }
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Created by someone else in between: tighten that one.
    return errno == EEXIST ? create_private_file(file) : std::unexpected(system_message(errno));
  }
  ::close(fd);
  return {};
}

void restrict_to_owner(const std::filesystem::path& file) { (void)::chmod(file.c_str(), kPrivateFileMode); }

}  // namespace talvoro::common
