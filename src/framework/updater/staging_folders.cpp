#include "framework/updater/staging_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The folder `name` in `parent`, opened for reading without following a link, and locked; none when
// it cannot be opened or another process holds it.
Descriptor locked_folder(int parent, const std::string& name) {
  Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    folder.reset();
  }
  return folder;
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

std::expected<StagingFolder, std::string> StagingFolder::create(const InstallLocation& location) {
  const std::string prefix = staging_prefix(location.name);
  for (int attempt = 0; attempt < kStagingNameTries; ++attempt) {
    std::string name = prefix + random_suffix();
    // Made for its owner alone, then opened to others' reading once it is held.
    if (::mkdirat(location.parent.get(), name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(
          fmt::format("could not create the folder to unpack the update into: {}", std::strerror(errno)));
    }
    Descriptor folder = locked_folder(location.parent.get(), name);
    if (!folder.valid() || ::fchmod(folder.get(), kStagingMode) != 0) {
      const int failure = errno;
      (void)remove_folder_tree(location.parent.get(), name, location.path.parent_path() / name);
      return std::unexpected(
          fmt::format("could not hold the folder to unpack the update into: {}", std::strerror(failure)));
    }
    return StagingFolder(std::move(folder), std::move(name));
  }
  return std::unexpected(
      std::string("could not create the folder to unpack the update into: every name tried was taken"));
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
  const std::string prefix = staging_prefix(location->name);
  for (const auto& name : subfolders_of(parent)) {
    if (!name.starts_with(prefix)) {
      continue;
    }
    // A folder that cannot be locked is never taken for a leftover; one that is stays locked while it
    // goes, so that another instance's clean-up at the same moment leaves it to this one.
    if (const Descriptor lock = locked_folder(parent, name); lock.valid()) {
      removals.push_back({name, remove_folder_tree(parent, name, location->path.parent_path() / name)});
    }
  }
  return removals;
}

}  // namespace talvoro::framework::updater
