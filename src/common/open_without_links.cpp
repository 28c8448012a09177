#include "common/open_without_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace talvoro::common {
namespace {

// The names to walk through: `relative` without a leading root, "." or empty names.
std::vector<std::filesystem::path> components_of(const std::filesystem::path& relative) {
  std::vector<std::filesystem::path> names;
  for (const auto& name : relative.relative_path()) {
    if (!name.empty() && name != ".") {
      names.push_back(name);
    }
  }
  return names;
}

// The names below the starting folder: at least one.
std::expected<std::vector<std::filesystem::path>, std::error_code> names_to_walk(const std::filesystem::path& relative) {
  auto names = components_of(relative);
  if (names.empty()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return names;
}

// Opening a link with O_NOFOLLOW and O_DIRECTORY fails with ENOTDIR like any other file that is not a
// folder; the link is told apart afterwards, only to name the failure (nothing was opened either way).
int link_told_apart(int error, int parent, const std::filesystem::path& name) {
  struct stat status {};
  if (error == ENOTDIR && ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return ELOOP;
  }
  return error;
}

std::expected<Descriptor, std::error_code> open_last(int parent, const std::filesystem::path& name, int flags,
                                                     mode_t mode) {
  int fd = -1;
  do {
    fd = ::openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(error_of(link_told_apart(errno, parent, name)));
  }
  return Descriptor(fd);
}

// Each folder opened by itself, without following a link, from the open folder `base`.
std::expected<Descriptor, std::error_code> open_by_components(int base, const std::vector<std::filesystem::path>& names,
                                                              int flags, mode_t mode) {
  Descriptor folder;  // the last folder opened on the way; none yet: `base`
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    auto next = open_folder_without_link(folder.valid() ? folder.get() : base, names[index], O_PATH);
    if (!next) {
      return std::unexpected(next.error());
    }
    folder = std::move(*next);
  }
  return open_last(folder.valid() ? folder.get() : base, names.back(), flags, mode);
}

std::expected<Descriptor, std::error_code> open_below(int base, const std::vector<std::filesystem::path>& names,
                                                      int flags, mode_t mode) {
  std::filesystem::path walk;
  for (const auto& name : names) {
    walk /= name;
  }
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = creates ? mode : 0;  // the kernel refuses a mode it would not use
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, base, walk.c_str(), &how, sizeof(how));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    return Descriptor(static_cast<int>(fd));
  }
  // A kernel without openat2 answers ENOSYS; a system call filter that does not know it (as in some
  // sandboxes and containers) answers EPERM. The walk then opens the same path, and a real EPERM
  // comes back from it.
  if (errno == ENOSYS || errno == EPERM) {
    return open_by_components(base, names, flags, mode);
  }
  return std::unexpected(error_of(errno));
}

}  // namespace

std::error_code error_of(int error_number) { return {error_number, std::generic_category()}; }

std::expected<Descriptor, std::error_code> open_folder(const std::filesystem::path& folder) {
  Descriptor opened(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) {
    return std::unexpected(error_of(errno));
  }
  return opened;
}

std::expected<Descriptor, std::error_code> open_folder_without_link(int parent, const std::filesystem::path& name,
                                                                    int flags) {
  Descriptor folder(::openat(parent, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    return std::unexpected(error_of(link_told_apart(errno, parent, name)));
  }
  return folder;
}

std::expected<Descriptor, std::error_code> open_without_links_by_components(const std::filesystem::path& base,
                                                                            const std::filesystem::path& relative,
                                                                            int flags, mode_t mode) {
  const auto names = names_to_walk(relative);
  if (!names) {
    return std::unexpected(names.error());
  }
  const auto folder = open_folder(base);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return open_by_components(folder->get(), *names, flags, mode);
}

std::expected<Descriptor, std::error_code> open_without_links(const std::filesystem::path& base,
                                                              const std::filesystem::path& relative, int flags,
                                                              mode_t mode) {
  const auto folder = open_folder(base);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return open_without_links_at(folder->get(), relative, flags, mode);
}

std::expected<Descriptor, std::error_code> open_without_links_at(int base, const std::filesystem::path& relative,
                                                                 int flags, mode_t mode) {
  const auto names = names_to_walk(relative);
  if (!names) {
    return std::unexpected(names.error());
  }
  return open_below(base, *names, flags, mode);
}

}  // namespace talvoro::common
