#include "framework/updater/staging_folders.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <functional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/updater/folder_tree.hpp"

namespace talvoro::framework::updater {
namespace {

namespace fs = std::filesystem;
using common::Descriptor;

// A staging folder's name ends in six random letters or digits, as mkdtemp makes it, drawn anew while
// the name is taken.
constexpr std::size_t kStagingSuffixLength = 6;
constexpr int kStagingNameTries = 100;
// What the install folder's own mode is once the staging folder is swapped in.
constexpr mode_t kStagingMode = 0755;

// ".update.incoming-" for the install folder "update": the folders an install unpacks into.
std::string staging_prefix(const fs::path& install_name) { return "." + install_name.string() + ".incoming-"; }

// ".update.previous-": replaced content of the install folder kept for the programs that run from it.
std::string replaced_prefix(const fs::path& install_name) { return "." + install_name.string() + ".previous-"; }

std::string random_suffix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string suffix;
  for (std::size_t index = 0; index < kStagingSuffixLength; ++index) {
    suffix += kLetters[pick(source)];
  }
  return suffix;
}

// Makes something under a fresh name `prefix` + six letters: `make` gives 0, or the errno of its
// failure, EEXIST drawing another name. The name made, or the errno (EEXIST: every name tried was taken).
std::expected<std::string, int> under_a_fresh_name(const std::string& prefix,
                                                   const std::function<int(const std::string& name)>& make) {
  for (int attempt = 0; attempt < kStagingNameTries; ++attempt) {
    std::string name = prefix + random_suffix();
    if (const int failure = make(name); failure != EEXIST) {
      if (failure != 0) {
        return std::unexpected(failure);
      }
      return name;
    }
  }
  return std::unexpected(EEXIST);
}

// The folder `name` in `parent`, opened for reading without following a link.
Descriptor opened_folder(int parent, const std::string& name) {
  return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder `name` in `parent`, opened as `opened_folder` opens it and locked for this process alone;
// or the errno of the open, or of the lock (EWOULDBLOCK: another process holds it).
std::expected<Descriptor, int> locked_folder(int parent, const std::string& name) {
  Descriptor folder = opened_folder(parent, name);
  if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(errno);
  }
  return folder;
}

// What a file system entry is, in a message.
std::string_view what_stands_there(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a file";
  }
  if (S_ISLNK(mode)) {
    return "a link";
  }
  if (S_ISFIFO(mode)) {
    return "a pipe";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  return "something other than a folder";
}

// What a caller could not do in the updater's folder `folder` that could not be opened for `reason`
// (other than a refusal).
using UnreadyText = std::string (*)(const fs::path& folder, const std::string& reason);

// `open_install_location`, its failure other than a refusal worded by `unready`.
std::expected<InstallLocation, std::string> open_location(const common::PrivateFolder& install_dir,
                                                          UnreadyText unready) {
  fs::path own = install_dir.own;
  if (!own.has_filename()) {
    own = own.parent_path();
  }
  const fs::path name = own.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(fmt::format("the install folder `{}` has no name", install_dir.path().string()));
  }
  const common::PrivateFolder beside(install_dir.base, own.parent_path());
  auto parent = common::open_private_directory(beside);
  if (!parent && parent.error().refused) {
    return std::unexpected(
        fmt::format("the updater's folder `{}` cannot be used: {}", beside.path().string(), parent.error().message));
  }
  if (!parent) {
    return std::unexpected(unready(beside.path(), parent.error().message));
  }
  return InstallLocation{std::move(*parent), name, install_dir.path()};
}

}  // namespace

std::expected<InstallLocation, std::string> open_install_location(const common::PrivateFolder& install_dir) {
  return open_location(install_dir, [](const fs::path&, const std::string& reason) {
    return fmt::format("could not create the folder beside the install folder: {}", reason);
  });
}

std::expected<void, std::string> check_install_folder(const InstallLocation& location) {
  struct stat status {};
  if (::fstatat(location.parent.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected(
        fmt::format("the install folder `{}` cannot be looked at: {}", location.path.string(), std::strerror(errno)));
  }
  if (S_ISDIR(status.st_mode)) {
    return {};
  }
  return std::unexpected(fmt::format("the install folder `{}` cannot be used: refused: {} stands in its place",
                                     location.path.string(), what_stands_there(status.st_mode)));
}

std::expected<StagingFolder, std::string> StagingFolder::create(const InstallLocation& location) {
  const int parent = location.parent.get();
  // Made for its owner alone, then opened to others' reading once it is held.
  auto made = under_a_fresh_name(staging_prefix(location.name), [parent](const std::string& name) {
    return ::mkdirat(parent, name.c_str(), S_IRWXU) == 0 ? 0 : errno;
  });
  if (!made) {
    return std::unexpected(fmt::format("could not create the folder to unpack the update into: {}",
                                       made.error() == EEXIST ? std::string("every name tried was taken")
                                                              : std::string(std::strerror(made.error()))));
  }
  auto folder = locked_folder(parent, *made);
  int failure = folder ? 0 : folder.error();
  if (folder && ::fchmod(folder->get(), kStagingMode) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    (void)remove_folder_tree(parent, *made, location.path.parent_path() / *made);
    return std::unexpected(
        fmt::format("could not hold the folder to unpack the update into: {}", std::strerror(failure)));
  }
  return StagingFolder(std::move(*folder), std::move(*made));
}

void retire_replaced_install(const InstallLocation& location, const std::string& name) {
  const int parent = location.parent.get();
  const fs::path shown = location.path.parent_path() / name;
  const auto lock = locked_folder(parent, name);
  // A link or file swapped in for the install folder before the exchange: the entry itself goes, never
  // what a link leads to (unlinkat without AT_REMOVEDIR takes no folder). The next start's clean-up
  // passes such an entry by, so it goes now or never.
  if (!lock && (lock.error() == ELOOP || lock.error() == ENOTDIR)) {
    (void)::unlinkat(parent, name.c_str(), 0);
    return;
  }
  // Removed while locked, or when nothing a program could hold stands there (a folder its owner may not
  // read, nothing at all). Should the removal fail, the next start's clean-up tries again.
  if (lock || lock.error() == ENOENT || lock.error() == EACCES) {
    (void)remove_folder_tree(parent, name, shown);
    return;
  }
  // Held by a running program, or its hold could not be told (out of descriptors, say): kept. Should no
  // name be free, it stays under its staging name, removed by a later start once nothing holds it.
  (void)under_a_fresh_name(replaced_prefix(location.name), [parent, &name](const std::string& kept) {
    return ::renameat2(parent, name.c_str(), parent, kept.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  });
}

std::expected<std::optional<Descriptor>, std::string> hold_install_run_from(const InstallLocation& location,
                                                                           const fs::path& executable) {
  // A release's program is `talvoro-<version>/talvoro` in the folder it was installed into.
  const fs::path program = executable.filename();
  const fs::path top = executable.parent_path().filename();
  const fs::path folder = executable.parent_path().parent_path().filename();
  const auto plain = [](const fs::path& name) { return !name.empty() && name != "." && name != ".."; };
  const fs::path in_folder = top / program;
  struct stat running {};
  if (!plain(program) || !plain(top) || !plain(folder) || ::stat(executable.c_str(), &running) != 0) {
    return std::nullopt;
  }
  // Opened, looked into and locked through one descriptor: an install swapping the folder's name in
  // between cannot leave the hold on other content than the program's.
  Descriptor held = opened_folder(location.parent.get(), folder.string());
  struct stat found {};
  if (!held.valid() || ::fstatat(held.get(), in_folder.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
      found.st_dev != running.st_dev || found.st_ino != running.st_ino) {
    return std::nullopt;
  }
  if (::flock(held.get(), LOCK_SH | LOCK_NB) != 0) {
    return std::unexpected(fmt::format("could not hold `{}`, which this program runs from: {}",
                                       (location.path.parent_path() / folder).string(), std::strerror(errno)));
  }
  return std::optional<Descriptor>(std::move(held));
}

std::expected<std::vector<LeftoverRemoval>, std::string> remove_unfinished_installs(
    const common::PrivateFolder& install_dir) {
  auto location = open_location(install_dir, [](const fs::path& folder, const std::string& reason) {
    return fmt::format("the updater's folder `{}` could not be made ready: {}", folder.string(), reason);
  });
  if (!location) {
    return std::unexpected(location.error());
  }
  const int parent = location->parent.get();
  std::vector<LeftoverRemoval> removals;
  const std::string unfinished = staging_prefix(location->name);
  const std::string replaced = replaced_prefix(location->name);
  for (const auto& name : subfolders_of(parent)) {
    const bool is_unfinished = name.starts_with(unfinished);
    if (!is_unfinished && !name.starts_with(replaced)) {
      continue;
    }
    // A folder that cannot be locked is never taken for a leftover: an install or a running program
    // holds it. One that is stays locked while it goes, so that another instance's clean-up at the same
    // moment leaves it to this one.
    if (const auto lock = locked_folder(parent, name); lock) {
      removals.push_back({name, remove_folder_tree(parent, name, location->path.parent_path() / name),
                          is_unfinished ? LeftoverRemoval::Kind::UnfinishedInstall
                                        : LeftoverRemoval::Kind::ReplacedInstall});
    }
  }
  return removals;
}

}  // namespace talvoro::framework::updater
