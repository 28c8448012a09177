#pragma once

// Files left behind by assistant work on the agent page, found through the registry the agent writes
// (one JSON object per line). This module only reads the registry, to turn an identifier a page hands
// over into a path that may safely be opened or revealed: every path it answers lies inside the
// artifact folder, also once symbolic links are followed.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::app::agent_artifact_registry {

enum class ArtifactResolveError : std::uint8_t {
  InvalidId,     // the identifier is malformed
  NotFound,      // the registry cannot be read or has no valid entry with this identifier
  PathRejected,  // the entry's path is not an absolute path inside the artifact folder
};

// One line of the registry; every key is required, other keys are ignored.
struct ArtifactEntry {
  std::uint32_t v = 0;  // only 1 counts
  std::string artifact_id{};
  std::string file_path{};
  std::string filename{};
  std::string ext{};
  std::string created_at{};

  bool operator==(const ArtifactEntry&) const = default;
};

// Where to look: the registry file and the folder every artifact must lie in.
struct ArtifactLocations {
  std::filesystem::path registry_path{};
  std::filesystem::path base_dir{};
};

// home/Documents/Veko; none when there is no home folder.
std::optional<std::filesystem::path> artifact_base_dir_for_home(const std::optional<std::filesystem::path>& home);

// The same for the user's home folder ($HOME).
std::optional<std::filesystem::path> default_artifact_base_dir();
// The artifact folder's ".agent-artifacts.jsonl"; none when there is no home folder.
std::optional<std::filesystem::path> default_registry_path();
// Both of the above, or none.
std::optional<ArtifactLocations> default_locations();

// One registry line (already trimmed) as an entry, or none when it is not a complete entry.
std::optional<ArtifactEntry> parse_entry(std::string_view line);

// Reads the whole registry on every call (no cache) and answers the path of the last valid entry with
// this identifier, as the entry gives it. The identifier must be 1 to 200 bytes without control
// characters. Whether the file exists is not checked.
std::expected<std::filesystem::path, ArtifactResolveError> resolve_for_open(const ArtifactLocations& locations,
                                                                            std::string_view artifact_id);

}  // namespace talvoro::app::agent_artifact_registry

template <>
struct talvoro::common::EnumWords<talvoro::app::agent_artifact_registry::ArtifactResolveError> {
  static constexpr std::array<std::string_view, 3> words{"invalid_id", "not_found", "path_rejected"};
  static constexpr std::array<std::string_view, 3> names{"InvalidId", "NotFound", "PathRejected"};
};
