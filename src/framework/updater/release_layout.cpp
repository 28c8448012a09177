/*
 * Decides from an archive's entry list alone whether it is a release of the given version. The
 * expected paths are built from that version and looked up among the entries, the program first
 * and then its configs folder, and the first miss becomes the error text.
 */
#include "framework/updater/release_layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "framework/updater/update_manifest.hpp"

namespace talvoro::framework::updater {
namespace {

constexpr std::string_view kReleaseProgramName = "talvoro";

// "talvoro-0.3.0" for "0.3.0" (or "v0.3.0").
std::string release_folder_name(std::string_view version) {
  return fmt::format("{}-{}", kReleaseProgramName, bare_version(version));
}

}  // namespace

std::expected<std::string, std::string> find_release_program(const std::vector<ArchiveEntry>& entries,
                                                             std::string_view version) {
  const std::string folder = release_folder_name(version);
  const std::string program = fmt::format("{}/{}", folder, kReleaseProgramName);
  const std::string configs = folder + "/configs";
  // Exact comparison works on paths from `read_update_archive`, which drops empty and `.` steps:
  // `./talvoro-0.3.0//talvoro` is listed as `talvoro-0.3.0/talvoro`.
  const auto found = std::ranges::find(entries, program, &ArchiveEntry::path);
  if (found == entries.end()) {
    return std::unexpected(fmt::format("the update archive holds no program `{}`", program));
  }
  if (found->kind != ArchiveEntry::Kind::File || (found->mode & 0100) == 0) {
    return std::unexpected(fmt::format("the update archive's `{}` is not a program its owner may run", program));
  }
  // Folders need no entry of their own: a file inside says they are there.
  const bool has_configs = std::ranges::any_of(entries, [&configs](const ArchiveEntry& entry) {
    // The added slash keeps a sibling such as `configs-old/a` from counting.
    return (entry.path == configs && entry.kind == ArchiveEntry::Kind::Folder) ||
           entry.path.starts_with(configs + "/");
  });
  if (!has_configs) {
    return std::unexpected(fmt::format("the update archive holds no folder `{}` beside its program", configs));
  }
  return program;
}

}  // namespace talvoro::framework::updater
