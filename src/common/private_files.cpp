#include "common/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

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

// Folders are opened as O_PATH, which needs no permission on the folder itself, so that one its owner
// left without read or search permission is repaired rather than refused. fchmod does not take such a
// descriptor; its entry in /proc names exactly the folder opened, as the descriptor does.
void tighten_folder(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && (status.st_mode & 07777) != kPrivateFolderMode) {
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    (void)::chmod(entry.c_str(), kPrivateFolderMode);
  }
}

// The names of the program's folders, without empty and "." ones.
std::vector<std::filesystem::path> own_names(const PrivateFolder& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& name : folder.own) {
    if (!name.empty() && name != ".") {
      names.push_back(name);
    }
  }
  return names;
}

// The first of the program's folders, `name` in the open folder `parent`. A link there that leads to
// a folder of this user's is the user's own arrangement (the folder moved to another disk and linked
// back) and is followed; one that leads anywhere else is refused.
std::expected<Descriptor, std::error_code> open_first_own_folder(int parent, const std::filesystem::path& name) {
  auto plain = open_folder_without_link(parent, name, O_PATH);
  if (plain || plain.error() != std::errc::too_many_symbolic_link_levels) {
    return plain;
  }
  Descriptor followed(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!followed.valid() || ::fstat(followed.get(), &status) != 0 || status.st_uid != ::geteuid()) {
    return std::unexpected(error_of(ELOOP));
  }
  return followed;
}

// Opens the folders of `folder.own` one after another from `base`. When `create`, each missing one is
// made and each one is made 0700 before the next is looked up in it.
std::expected<Descriptor, std::error_code> open_own_folders(const PrivateFolder& folder, bool create) {
  auto opened = open_folder(folder.base);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  Descriptor current = std::move(*opened);
  const auto names = own_names(folder);
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::filesystem::path& name = names[index];
    // Made with its final mode, so there is no moment at which another user could open it.
    if (create && ::mkdirat(current.get(), name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(error_of(errno));
    }
    auto next = index == 0 ? open_first_own_folder(current.get(), name)
                           : open_folder_without_link(current.get(), name, O_PATH);
    if (!next) {
      return std::unexpected(next.error());
    }
    if (create) {
      tighten_folder(next->get());
    }
    current = std::move(*next);
  }
  return current;
}

// Opens `name` in the program's folders under their rules, and the file itself without a link.
std::expected<Descriptor, std::error_code> open_own_file(const PrivateFolder& folder, const std::filesystem::path& name,
                                                         int flags, mode_t mode = 0) {
  const auto own = open_own_folders(folder, false);
  if (!own) {
    return std::unexpected(own.error());
  }
  return open_without_links_at(own->get(), name, flags, mode);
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
  if (auto opened = open_own_folders(folder, true); !opened) {
    return failed(opened.error());
  }
  return {};
}

std::expected<Descriptor, PrivatePathError> open_private_file(const PrivateFolder& folder,
                                                              const std::filesystem::path& name, int flags) {
  auto file = open_own_file(folder, name, flags | O_NONBLOCK | O_NOCTTY, kPrivateFileMode);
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
  const auto file = open_own_file(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) {
      return {};
    }
    return failed(file.error());
  }
  return check_own_file(file->get());
}

std::expected<std::filesystem::path, PrivatePathError> resolved_path(const PrivateFolder& folder) {
  if (auto opened = open_own_folders(folder, false); !opened) {
    return failed(opened.error());
  }
  const auto names = own_names(folder);
  const std::filesystem::path base = folder.base.empty() ? std::filesystem::path(".") : folder.base;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(names.empty() ? base : base / names.front(), error);
  if (error) {
    return failed(error);
  }
  for (std::size_t index = 1; index < names.size(); ++index) {
    resolved /= names[index];
  }
  return resolved;
}

std::expected<Descriptor, PrivatePathError> open_private_directory(const PrivateFolder& folder) {
  if (auto created = create_private_directory(folder); !created) {
    return std::unexpected(std::move(created.error()));
  }
  // Walked once more under the same checks: the descriptor is of the folder that passed them.
  auto opened = open_own_folders(folder, false);
  if (!opened) {
    return failed(opened.error());
  }
  return std::move(*opened);
}

}  // namespace talvoro::common
