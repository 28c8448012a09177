#pragma once

// The database and the telemetry files may hold dictated text, so they are kept from other local
// users: their folders are 0700 and their files 0600, whatever the umask. New folders and files are
// created so; the start-up tightens ones that an earlier run left with wider modes.
//
// They live in folders of the program's own below a folder of the user's (the data folder). A link
// the user made above that point is followed, as the user meant; so is a link in place of the first
// of the program's folders that leads to a folder of the user's own (the folder moved to another disk
// and linked back), which is then treated as that folder. Below it nothing is reached through a link,
// and nothing else is taken for one of these files: a link (or a file with other names, or a file of
// another kind) standing where the program keeps its own folder or file, or a link there leading to a
// folder of someone else's, is refused, never written through and never given a mode.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "common/descriptor_io.hpp"

namespace talvoro::common {

// The folder `base / own`: `base` is the user's (reached as usual), `own` one or more folder names of
// the program's below it.
struct PrivateFolder {
  std::filesystem::path base;
  std::filesystem::path own;

  PrivateFolder(std::filesystem::path base_folder, std::filesystem::path own_folders)
      : base(std::move(base_folder)), own(std::move(own_folders)) {}
  // A folder of the program's directly inside a folder of the user's: `folder`'s last name is the
  // program's, the rest the user's. Explicit, since it applies the rule for links to that last name
  // only: a caller names the folders of the program's rather than getting this by accident.
  explicit PrivateFolder(const std::filesystem::path& folder);

  std::filesystem::path path() const { return base / own; }
  bool operator==(const PrivateFolder&) const = default;
};

// Why a private folder or file could not be used. A refusal is a link or a file of another kind in
// its place: the caller does not go on to use that path by other means.
struct PrivatePathError {
  bool refused = false;
  std::string message;  // the file system's message, or the reason for the refusal
  bool mode_unchanged = false;  // a mode of the user's that could not be made the owner's only
};

// Creates the folders of `folder.own` that are missing, as 0700 (the missing folders of `base` with
// the usual modes), and makes existing ones 0700, also one its owner left without read or search
// permission. A folder of the user's whose mode cannot be changed is an error (not a refusal); failing
// to tighten a folder of another owner is none.
std::expected<void, PrivatePathError> create_private_directory(const PrivateFolder& folder);

// Opens `name` in `folder` with `flags` (O_CREAT creates it as 0600; never O_TRUNC, since the checks
// come after the open): only a regular file of one name reached without a link is opened (O_NONBLOCK
// and O_NOCTTY keep a pipe or terminal in its place from holding the open), and it is made 0600 when its
// mode differs.
std::expected<Descriptor, PrivatePathError> open_private_file(const PrivateFolder& folder,
                                                              const std::filesystem::path& name, int flags);

// Makes the existing file `name` in `folder` 0600, under the rules of `open_private_file`; a missing
// file is left missing and is no error.
std::expected<void, PrivatePathError> restrict_to_owner(const PrivateFolder& folder,
                                                        const std::filesystem::path& name);

// The path of `folder` with the links the rules above follow resolved, the folders checked as
// `open_private_file` checks them: a name with no link in it, for code that can only open by name. It
// names the folder that was checked: one the name no longer leads to (a link changed after the checks)
// is refused.
std::expected<std::filesystem::path, PrivatePathError> resolved_path(const PrivateFolder& folder);

// Makes `folder` as `create_private_directory` does and hands back the descriptor (O_PATH) of the
// folder the rules above then allow: code that works relative to it (openat, mkdirat, renameat2,
// unlinkat, fchdir) stays in that folder, whatever is renamed or linked in place of its names later.
// A refusal means the caller does not use the folder at all.
std::expected<Descriptor, PrivatePathError> open_private_directory(const PrivateFolder& folder);

// The path of `folder`, as `resolved_path` gives it, for `folder` already checked and open as `checked`
// (a descriptor of its last folder): refused unless the name, looked up again with no link followed
// anywhere in it, leads to that folder.
std::expected<std::filesystem::path, PrivatePathError> resolved_path(int checked, const PrivateFolder& folder);

// `open_private_file` and `restrict_to_owner` in the folder `checked` (a descriptor of `folder`, as
// `open_private_directory` gives it), which is not looked up again by name; `folder` names the file in
// messages.
std::expected<Descriptor, PrivatePathError> open_private_file(int checked, const PrivateFolder& folder,
                                                              const std::filesystem::path& name, int flags);
std::expected<void, PrivatePathError> restrict_to_owner(int checked, const PrivateFolder& folder,
                                                        const std::filesystem::path& name);

}  // namespace talvoro::common
