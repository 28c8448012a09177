#include "framework/updater/folder_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/descriptor_io.hpp"
#include "common/open_without_links.hpp"

namespace talvoro::framework::updater {
namespace {

namespace fs = std::filesystem;
using common::Descriptor;

struct DirClose {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// Opens the folder `name` in `parent` to empty it, and lets its owner read, search and write it.
// The error is an errno value.
std::expected<Descriptor, int> open_to_empty(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor folder(::openat(parent, name, kFlags));
  if (!folder.valid() && errno == EACCES) {
    // A folder its owner may not read or search. fchmodat with AT_SYMLINK_NOFOLLOW goes through
    // /proc/self/fd, which may be hidden; the plain call follows a link, so the name is checked to be
    // a folder of this user's first. A link swapped in between the two would have to be made inside
    // the program's own folder, which only its user can write.
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
      return std::unexpected(EACCES);
    }
    if (::fchmodat(parent, name, S_IRWXU, 0) != 0) {
      return std::unexpected(errno);
    }
    folder.reset(::openat(parent, name, kFlags));
  }
  if (!folder.valid()) {
    return std::unexpected(errno);
  }
  if (::fchmod(folder.get(), S_IRWXU) != 0) {
    return std::unexpected(errno);
  }
  return folder;
}

bool is_folder(int parent, const dirent& item) {
  if (item.d_type != DT_UNKNOWN) {
    return item.d_type == DT_DIR;
  }
  struct stat status {};
  return ::fstatat(parent, item.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Removes what is not a folder in the open folder `folder` up to the first subfolder it meets, whose
// name it gives; none once the folder is empty. The error is an errno value.
std::expected<std::optional<std::string>, int> remove_files_up_to_a_subfolder(int folder) {
  // The stream takes a descriptor of its own; both share one reading position, started afresh here.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return std::unexpected(errno);
  }
  std::unique_ptr<DIR, DirClose> stream(::fdopendir(copy));
  if (!stream) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(error);
  }
  ::rewinddir(stream.get());
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(stream.get());
    if (item == nullptr) {
      if (errno != 0) {
        return std::unexpected(errno);
      }
      return std::nullopt;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    if (is_folder(folder, *item)) {
      return std::string(name);
    }
    if (::unlinkat(folder, item->d_name, 0) != 0 && errno != ENOENT) {
      return std::unexpected(errno);
    }
  }
}

}  // namespace

std::expected<void, std::string> set_folder_mode(const fs::path& root, const fs::path& relative, mode_t mode) {
  auto folder = common::open_without_links_by_components(root, relative, O_RDONLY | O_DIRECTORY);
  if (!folder) {
    return std::unexpected(fmt::format("could not open the folder `{}` to set its mode: {}", relative.string(),
                                       folder.error().message()));
  }
  if (::fchmod(folder->get(), mode) != 0) {
    return std::unexpected(
        fmt::format("could not set the mode of the folder `{}`: {}", relative.string(), std::strerror(errno)));
  }
  return {};
}

std::vector<std::string> subfolders_of(int folder) {
  std::vector<std::string> names;
  // A stream of its own from the start, also where `folder` is an O_PATH descriptor.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return names;
  }
  std::unique_ptr<DIR, DirClose> stream(::fdopendir(listing));
  if (!stream) {
    ::close(listing);
    return names;
  }
  while (const dirent* item = ::readdir(stream.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != ".." && is_folder(folder, *item)) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::expected<void, std::string> remove_folder_tree(int parent, const fs::path& name, const fs::path& shown) {
  const auto failed = [&shown](std::string_view step, int error) {
    return std::unexpected(fmt::format("could not remove `{}`: {}: {}", shown.string(), step, std::strerror(error)));
  };
  if (name.empty() || name.has_parent_path()) {
    return failed("the folder has no name", EINVAL);
  }
  auto top = open_to_empty(parent, name.c_str());
  if (!top) {
    if (top.error() == ENOENT) {
      return {};
    }
    return failed("it could not be opened", top.error());
  }
  // Going down, the folder being emptied replaces its parent's descriptor, and the names on the way
  // lead back up through "..": the depth costs no descriptors.
  Descriptor current = std::move(*top);
  std::vector<std::string> below;
  for (;;) {
    auto subfolder = remove_files_up_to_a_subfolder(current.get());
    if (!subfolder) {
      return failed("a file in it could not be removed", subfolder.error());
    }
    if (*subfolder) {
      auto child = open_to_empty(current.get(), (*subfolder)->c_str());
      if (!child) {
        if (child.error() == ENOENT) {
          continue;
        }
        return failed("a folder in it could not be opened", child.error());
      }
      below.push_back(std::move(**subfolder));
      current = std::move(*child);
      continue;
    }
    if (below.empty()) {
      break;
    }
    Descriptor up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) {
      return failed("a folder in it could not be left", errno);
    }
    current = std::move(up);
    if (::unlinkat(current.get(), below.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return failed("a folder in it could not be removed", errno);
    }
    below.pop_back();
  }
  current.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return failed("it could not be removed", errno);
  }
  return {};
}

}  // namespace talvoro::framework::updater
