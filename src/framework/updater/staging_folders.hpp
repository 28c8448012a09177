#pragma once

// Where an install works: the folder the install folder sits in, opened under the data folder's rule
// (private_files.hpp), and the staging folders in it. An install unpacks into a fresh staging folder
// (".update.incoming-XXXXXX" beside the install folder "update") and swaps it in; a process that ended
// first (a restart or a quit while it unpacked, a crash) leaves that folder, or the content it
// replaced, behind, and the next start removes it. An install holds a lock on its staging folder for as
// long as it uses it, so that another instance's start leaves it alone.
//
// Everything here is reached relative to the descriptor of the checked folder, never by a name
// resolved again after the check: a refused folder (a link in place of the program's folder that leads
// to another user's) is neither installed into nor cleaned up.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/descriptor_io.hpp"
#include "common/private_files.hpp"

namespace talvoro::framework::updater {

// The install folder's place: the folder it sits in, opened (and made when missing) under the data
// folder's rule, and its name there. The install folder itself is not made.
struct InstallLocation {
  common::Descriptor parent;
  std::filesystem::path name;  // of the install folder, in `parent`
  std::filesystem::path path;  // of the install folder, for messages and for starting what it holds
};
std::expected<InstallLocation, std::string> open_install_location(const common::PrivateFolder& install_dir);

// A fresh folder beside the install folder, opened for reading and locked until the object goes; the
// lock goes with the descriptor, at an exec too. The folder itself stays: the install removes or
// renames it.
class StagingFolder {
 public:
  static std::expected<StagingFolder, std::string> create(const InstallLocation& location);

  // The folder's descriptor: where the unpack works.
  int descriptor() const { return folder_.get(); }
  const std::string& name() const { return name_; }

 private:
  StagingFolder(common::Descriptor folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

  common::Descriptor folder_;
  std::string name_;
};

// What installs that did not finish left beside the install folder is removed, except the folders an
// install still running holds (another instance's); links and files that only look alike are left.
// One outcome for each folder found: its name, and whether it went. Fails, touching nothing, when the
// install folder's place cannot be opened under the rule.
struct LeftoverRemoval {
  std::string folder;
  std::expected<void, std::string> removed;
};
std::expected<std::vector<LeftoverRemoval>, std::string> remove_unfinished_installs(
    const common::PrivateFolder& install_dir);

}  // namespace talvoro::framework::updater
