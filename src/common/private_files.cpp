#include "common/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/open_without_links.hpp"

namespace talvoro::common {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

constexpr std::string_view kLinkRefused = "refused: a link stands where the program keeps its own folder or file";
constexpr std::string_view kOtherNamesRefused = "refused: the file has other names (hard links)";
constexpr std::string_view kOtherKindRefused = "refused: not a regular file";
constexpr std::string_view kNotAFolderRefused = "refused: not a folder";
constexpr std::string_view kMovedRefused =
    "refused: the folder's name no longer leads to the folder that was checked (a link changed meanwhile)";

// The failure to make a checked file or folder private, its value the errno of the change that failed;
// its message the reason, which `failed` puts after the name of what was not made private.
class ModeChangeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "private mode"; }
  std::string message(int value) const override {
    // A change through a descriptor meets no missing name: ENOENT is the /proc entry that is not there.
    if (value == ENOENT) {
      return "its owner may not read it, and /proc/self/fd, through which the mode of such a folder is changed, "
             "is not available";
    }
    return std::generic_category().message(value);
  }
};

const std::error_category& mode_change_category() {
  static const ModeChangeCategory category;
  return category;
}

std::error_code mode_change_failed(int error_number) { return {error_number, mode_change_category()}; }

// A failure on the way to one of the program's folders or files, and the folder or file it came at.
struct OwnPathFailure {
  std::error_code error;
  std::filesystem::path at;
};

std::unexpected<PrivatePathError> refused(std::string_view reason) {
  return std::unexpected(PrivatePathError{.refused = true, .message = std::string(reason)});
}

std::unexpected<PrivatePathError> failed(const std::error_code& error) {
  if (error == std::errc::too_many_symbolic_link_levels) {
    return refused(kLinkRefused);
  }
  // What a non-blocking open answers for a pipe or socket nobody reads from, or a device that is gone.
  if (error == std::errc::no_such_device_or_address || error == std::errc::is_a_directory) {
    return refused(kOtherKindRefused);
  }
  // A file, pipe or device where a folder is looked up.
  if (error == std::errc::not_a_directory) {
    return refused(kNotAFolderRefused);
  }
  return std::unexpected(PrivatePathError{.refused = false, .message = error.message()});
}

// The same, a mode that could not be made private naming what it is the mode of, so that each caller's
// line names the folder or file.
std::unexpected<PrivatePathError> failed(const OwnPathFailure& failure) {
  if (failure.error.category() == mode_change_category()) {
    return std::unexpected(PrivatePathError{
        .refused = false,
        .message = fmt::format("the mode of `{}` could not be made the owner's only: {}", failure.at.string(),
                               failure.error.message()),
        .mode_unchanged = true});
  }
  return failed(failure.error);
}

// Makes the open file or folder `fd` of mode `mode` through its descriptor, so that the mode goes to what
// was checked and to nothing else. A folder its owner may not read is open as O_PATH (see
// `open_own_folder_to_tighten`), which fchmod does not take; its entry in /proc names exactly the folder
// opened, as the descriptor does. One of another owner's that cannot be changed is left as it is.
std::expected<void, std::error_code> tighten(int fd, mode_t mode) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::unexpected(error_of(errno));
  }
  if ((status.st_mode & 07777) == mode) {
    return {};
  }
  int changed = ::fchmod(fd, mode);
  if (changed != 0 && errno == EBADF) {
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    changed = ::chmod(entry.c_str(), mode);
  }
  const bool owned = status.st_uid == ::geteuid();
  if (changed != 0 && owned) {
    return std::unexpected(mode_change_failed(errno));
  }
  if (changed != 0 || !owned) {
    return {};
  }
  // Some file systems take a change of mode and keep none (vfat or exfat mounted `quiet`, ntfs-3g
  // without `permissions`): the mode read back counts, and one still open to others is refused as a
  // failed change is.
  struct stat after {};
  if (::fstat(fd, &after) != 0) {
    return std::unexpected(error_of(errno));
  }
  if ((after.st_mode & 077) != 0) {
    return std::unexpected(mode_change_failed(EPERM));
  }
  return {};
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

// The first of the program's folders, `name` in the open folder `parent`, opened with `flags`. A link
// there that leads to a folder of this user's is the user's own arrangement (the folder moved to another
// disk and linked back) and is followed; one that leads anywhere else is refused.
std::expected<Descriptor, std::error_code> open_first_own_folder(int parent, const std::filesystem::path& name,
                                                                 int flags) {
  auto plain = open_folder_without_link(parent, name, flags);
  if (plain || plain.error() != std::errc::too_many_symbolic_link_levels) {
    return plain;
  }
  Descriptor followed(::openat(parent, name.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
  // Read permission missing where the link leads: told apart, so that the caller may look again as O_PATH.
  if (!followed.valid() && errno == EACCES && (flags & O_PATH) == 0) {
    return std::unexpected(error_of(EACCES));
  }
  struct stat status {};
  if (!followed.valid() || ::fstat(followed.get(), &status) != 0 || status.st_uid != ::geteuid()) {
    return std::unexpected(error_of(ELOOP));
  }
  return followed;
}

// The folder of the program's `name` in the open folder `parent`, the first one (`first`) under its rule
// for links, the others without a link.
std::expected<Descriptor, std::error_code> open_own_folder(int parent, const std::filesystem::path& name, bool first,
                                                           int flags) {
  return first ? open_first_own_folder(parent, name, flags) : open_folder_without_link(parent, name, flags);
}

// The same, to have its mode changed: for reading, which fchmod takes, or, for a folder its owner left
// without read permission, as O_PATH, which needs no permission on the folder itself, so that such a
// folder is repaired rather than refused.
std::expected<Descriptor, std::error_code> open_own_folder_to_tighten(int parent, const std::filesystem::path& name,
                                                                      bool first) {
  auto readable = open_own_folder(parent, name, first, O_RDONLY);
  if (readable || readable.error() != std::errc::permission_denied) {
    return readable;
  }
  return open_own_folder(parent, name, first, O_PATH);
}

// Opens the folders of `folder.own` one after another from `base`. When `create`, each missing one is
// made and each one is made 0700 before the next is looked up in it.
std::expected<Descriptor, OwnPathFailure> open_own_folders(const PrivateFolder& folder, bool create) {
  std::filesystem::path at = folder.base;
  auto opened = open_folder(folder.base);
  if (!opened) {
    return std::unexpected(OwnPathFailure{opened.error(), at});
  }
  Descriptor current = std::move(*opened);
  const auto names = own_names(folder);
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::filesystem::path& name = names[index];
    const bool first = index == 0;
    at /= name;
    // Made with its final mode, so there is no moment at which another user could open it.
    if (create && ::mkdirat(current.get(), name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(OwnPathFailure{error_of(errno), at});
    }
    auto next = create ? open_own_folder_to_tighten(current.get(), name, first)
                       : open_own_folder(current.get(), name, first, O_PATH);
    if (!next) {
      return std::unexpected(OwnPathFailure{next.error(), at});
    }
    if (create) {
      if (auto tightened = tighten(next->get(), kPrivateFolderMode); !tightened) {
        return std::unexpected(OwnPathFailure{tightened.error(), at});
      }
    }
    current = std::move(*next);
  }
  return current;
}

// Checks the open file `fd`, `shown` in messages.
std::expected<void, PrivatePathError> check_own_file(int fd, const std::filesystem::path& shown) {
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
  if (auto tightened = tighten(fd, kPrivateFileMode); !tightened) {
    return failed(OwnPathFailure{tightened.error(), shown});
  }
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
  const auto own = open_own_folders(folder, false);
  if (!own) {
    return failed(own.error());
  }
  return open_private_file(own->get(), folder, name, flags);
}

std::expected<Descriptor, PrivatePathError> open_private_file(int checked, const PrivateFolder& folder,
                                                              const std::filesystem::path& name, int flags) {
  auto file = open_without_links_at(checked, name, flags | O_NONBLOCK | O_NOCTTY, kPrivateFileMode);
  if (!file) {
    return failed(file.error());
  }
  if (auto checked_file = check_own_file(file->get(), folder.path() / name); !checked_file) {
    return std::unexpected(std::move(checked_file.error()));
  }
  return std::move(*file);
}

std::expected<void, PrivatePathError> restrict_to_owner(const PrivateFolder& folder,
                                                        const std::filesystem::path& name) {
  const auto own = open_own_folders(folder, false);
  if (!own) {
    if (own.error().error == std::errc::no_such_file_or_directory) {
      return {};
    }
    return failed(own.error());
  }
  return restrict_to_owner(own->get(), folder, name);
}

std::expected<void, PrivatePathError> restrict_to_owner(int checked, const PrivateFolder& folder,
                                                        const std::filesystem::path& name) {
  const auto file = open_without_links_at(checked, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) {
      return {};
    }
    return failed(file.error());
  }
  return check_own_file(file->get(), folder.path() / name);
}

std::expected<std::filesystem::path, PrivatePathError> resolved_path(const PrivateFolder& folder) {
  const auto opened = open_own_folders(folder, false);
  if (!opened) {
    return failed(opened.error());
  }
  return resolved_path(opened->get(), folder);
}

std::expected<std::filesystem::path, PrivatePathError> resolved_path(int checked, const PrivateFolder& folder) {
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
  // Resolved by name, which a link changed since the checks leads elsewhere. Looked up again with no
  // link followed anywhere, so that a link put in place of a folder of the name (the last one or one
  // in the middle) is not taken for the folder it leads to.
  const auto named = open_without_links("/", resolved, O_PATH);
  if (!named && named.error() != std::errc::too_many_symbolic_link_levels) {
    return failed(named.error());
  }
  struct stat named_status {};
  struct stat checked_status {};
  if (named && (::fstat(named->get(), &named_status) != 0 || ::fstat(checked, &checked_status) != 0)) {
    return failed(error_of(errno));
  }
  if (!named || named_status.st_dev != checked_status.st_dev || named_status.st_ino != checked_status.st_ino) {
    return refused(kMovedRefused);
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
