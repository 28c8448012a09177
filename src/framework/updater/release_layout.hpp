#pragma once

// What a release archive holds: one top folder "talvoro-<version>/" with the program `talvoro` in it
// (a regular file its owner may run) and the program's `configs/` folder beside it, as a build folder's
// `src/` has them; other files may come along. An archive without that program is not installed, since
// nothing could run it.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/updater/update_archive.hpp"

namespace talvoro::framework::updater {

// The program's path inside the archive ("talvoro-0.3.0/talvoro"), or why the entries are not a
// release of `version`.
std::expected<std::string, std::string> find_release_program(const std::vector<ArchiveEntry>& entries,
                                                             std::string_view version);

}  // namespace talvoro::framework::updater
