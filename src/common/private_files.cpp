#include "common/private_files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/open_without_links.hpp"

namespace talvoro::common {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

constexpr std::string_view kLinkRefused = "refused: a link stands where the program keeps its own folder or file";
constexpr std::string_view kOtherNamesRefused = "refused: the file has other names (hard links)";
constexpr std::string_view kOtherKindRefused = "refused: not a regular file";

std::unexpected<PrivatePathError> refused(std::string_view reason) {
  return std::unexpected(PrivatePathError{.refused = true, .message = std::string(reason)});
}

std::unexpected<PrivatePathError> failed(const std::error_code& error) {
  if (error == std::errc::too_many_symbolic_link_levels) {
    return refused(kLinkRefused);
  }
  // What a non-blocking open answers for a pipe or socket nobody reads from, or a device that is gone.
  if (error == std::errc::no_such_device_or_address) {
    return refused(kOtherKindRefused);
  }
  return std::unexpected(PrivatePathError{.refused = false, .message = error.message()});
}

// Tightened through the descriptor, so the mode goes to the file that was checked and to nothing else.
void tighten(int fd, const struct stat& status, mode_t mode) {
  if ((status.st_mode & 07777) != mode) {
    (void)::fchmod(fd, mode);
  }
}

std::expected<void, PrivatePathError> check_own_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return failed(error_of(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return refused(kOtherKindRefused);
  }
  // Another name of the same file may be anywhere on the file system: its content and mode are this one's.
  if (status.st_nlink > 1) {
    return refused(kOtherNamesRefused);
  }
  tighten(fd, status, kPrivateFileMode);
  return {};
}

}  // namespace

PrivateFolder::PrivateFolder(const std::filesystem::path& folder) {
  const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path();
  base = named.parent_path();
  own = named.filename();
}

std::expected<void, PrivatePathError> create_private_directory(const PrivateFolder& folder) {
  if (!folder.base.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder.base, error);
    if (error) {
      return failed(error);
    }
  }
  auto opened = open_folder(folder.base);
  if (!opened) {
    return failed(opened.error());
  }
  Descriptor current = std::move(*opened);
  for (const auto& name : folder.own) {
    if (name.empty() || name == ".") {
      continue;
    }
    // Made with its final mode, so there is no moment at which another user could open it.
    if (::mkdirat(current.get(), name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return failed(error_of(errno));
    }
    auto next = open_folder_without_link(current.get(), name, O_RDONLY);
    if (!next) {
      return failed(next.error());
    }
    struct stat status {};
    if (::fstat(next->get(), &status) == 0) {
      tighten(next->get(), status, kPrivateFolderMode);
    }
    current = std::move(*next);
  }
  return {};
}

std::expected<Descriptor, PrivatePathError> open_private_file(const PrivateFolder& folder,
                                                              const std::filesystem::path& name, int flags) {
  auto file = open_without_links(folder.base, folder.own / name, flags | O_NONBLOCK | O_NOCTTY, kPrivateFileMode);
  if (!file) {
    return failed(file.error());
  }
  if (auto checked = check_own_file(file->get()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::move(*file);
}

std::expected<void, PrivatePathError> restrict_to_owner(const PrivateFolder& folder,
                                                        const std::filesystem::path& name) {
  const auto file = open_without_links(folder.base, folder.own / name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) {
      return {};
    }
    return failed(file.error());
  }
  return check_own_file(file->get());
}

}  // namespace talvoro::common
