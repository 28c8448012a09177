#pragma once

// Where an install works: the folder the install folder sits in, opened under the data folder's rule
// (private_files.hpp), and the staging folders in it. An install unpacks into a fresh staging folder
// (".update.incoming-XXXXXX" beside the install folder "update") and swaps it in; a process that ended
// first (a restart or a quit while it unpacked, a crash) leaves that folder, or the content it
// replaced, behind, and the next start removes it. An install holds a lock on its staging folder for as
// long as it uses it, so that another instance's start leaves it alone.
//
// A program the updater installed runs from the install folder, and holds a shared lock on the folder it
// was started from for as long as it runs. An install that replaces content a running program holds
// moves that content aside (".update.previous-XXXXXX") instead of removing it, so that the program keeps
// its configuration and can still be started again (the restart's fallback when the new program cannot
// start); a later start removes such a folder once no running program holds it.
//
// Everything here is reached relative to the descriptor of the checked folder, never by a name
// resolved again after the check: a refused folder (a link in place of the program's folder that leads
// to another user's) is neither installed into nor cleaned up.

#include <expected>
#include <filesystem>
#include <optional>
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

// Fails, naming what stands there, when the install folder's name holds anything but a folder (a file, a
// link, a pipe…): that is refused, never replaced or written through. A missing install folder is fine.
std::expected<void, std::string> check_install_folder(const InstallLocation& location);

// A fresh folder beside the install folder, opened for reading and locked until the object goes; the
// lock goes with the descriptor, at an exec too. The folder itself stays: the install removes or
// renames it.
class StagingFolder {
 public:
  static std::expected<StagingFolder, std::string> create(const InstallLocation& location);

  // The folder's descriptor: where the unpack works.
  int descriptor() const { return folder_.get(); }
  const std::string& name() const { return name_; }
  // Closes the folder and so lets its lock go: once swapped in, it is the install folder, which the
  // programs started from it hold shared.
  void let_go() { folder_.reset(); }

 private:
  StagingFolder(common::Descriptor folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

  common::Descriptor folder_;
  std::string name_;
};

// The content an install swapped out of the install folder, now `name` beside it: removed, or, while a
// running program holds it, moved aside under a name of its own and kept.
void retire_replaced_install(const InstallLocation& location, const std::string& name);

// The folder beside the install folder that `executable` (a release's `talvoro-<version>/talvoro`) was
// started from, the install folder or a replaced install kept aside, opened and held with a shared lock
// until the descriptor is closed (at an exec too); none when `executable` was not started from such a
// folder. Fails when the folder is found but cannot be held.
std::expected<std::optional<common::Descriptor>, std::string> hold_install_run_from(
    const InstallLocation& location, const std::filesystem::path& executable);

// What installs that did not finish left beside the install folder is removed, and so is replaced content
// no running program holds any more; not the folders an install still running holds (another
// instance's), nor those running programs hold; links and files that only look alike are left. One
// outcome for each folder found: its name, what it was, and whether it went. Fails, touching nothing,
// when the install folder's place cannot be opened under the rule.
struct LeftoverRemoval {
  enum class Kind { UnfinishedInstall, ReplacedInstall };
  std::string folder;
  std::expected<void, std::string> removed;
  Kind kind = Kind::UnfinishedInstall;
};
std::expected<std::vector<LeftoverRemoval>, std::string> remove_unfinished_installs(
    const common::PrivateFolder& install_dir);

}  // namespace talvoro::framework::updater
