/*
 * Turns an artifact identifier into a file path by scanning a registry of JSON lines, and refuses
 * paths that lead out of the artifact folder. resolve_for_open drives it: it checks the
 * identifier, reads the file, lets each later matching entry replace the earlier one, and then
 * tests the path twice, first as written and then with symbolic links followed. The default
 * locations are derived from HOME. No state is kept between calls.
 */
#include "app/agent_artifact_registry/agent_artifact_registry.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/environment.hpp"
#include "common/json_record.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::agent_artifact_registry {
namespace {

using common::json::Json;

// Counted in bytes, not characters: 67 characters of three bytes each make 201 and are too long.
constexpr std::size_t kMaxIdBytes = 200;
// The keys parse_entry reads, "v" and the five texts; a key added there belongs here as well.
constexpr std::array<std::string_view, 6> kEntryFields{"v", "artifact_id", "file_path", "filename", "ext", "created_at"};

// Covers DEL and the second control block too: U+0085 counts as a control character, U+00A0 does
// not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_valid_id(std::string_view id) {
  // The encoding is checked before the loop below decodes the text into code points.
  if (id.empty() || id.size() > kMaxIdBytes || !common::utf8::is_valid(id)) {
    return false;
  }
  for (char32_t c : common::utf8::CodePoints(id)) {
    if (is_control(c)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream contents;
  // An empty file inserts nothing and marks `contents` as failed, yet its text is still an empty
  // string, so the file reads as empty and not as none.
  contents << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(contents).str();
}

// A path split the way a path parser splits it: repeated separators and "." inside the path are dropped
// (a "." stays only at the start of a relative path), ".." is kept.
struct PathComponents {
  bool absolute = false;
  bool leading_current_dir = false;
  // These are views into the string that was split, which has to outlive them.
  std::vector<std::string_view> names;  // ".." included
};

// "/a//b/./../c" gives an absolute path with the names a, b, .. and c; "./x" gives a relative one
// with leading_current_dir set and the name x.
PathComponents split_components(std::string_view path) {
  PathComponents out;
  out.absolute = path.starts_with('/');
  bool first = true;
  std::size_t start = 0;
  while (start < path.size()) {
    // Without a further separator the search answers npos, which is cut to the path's size;
    // `start` then passes the end and the loop stops.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) {
      continue;
    }
    if (name == ".") {
      out.leading_current_dir = out.leading_current_dir || (first && !out.absolute);
    } else {
      out.names.push_back(name);
    }
    first = false;
  }
  return out;
}

bool has_parent_step(const PathComponents& path) {
  return std::find(path.names.begin(), path.names.end(), "..") != path.names.end();
}

bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& base) {
  // The size test comes first because std::equal reads as many names from `path` as `base` has.
  // Comparing whole names keeps "/a/bc" out of "/a/b", which a plain text prefix would let in. The
  // base itself counts as inside.
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// The lexical rules: absolute, no "." or ".." step, and inside the base by whole components.
bool lexically_inside(std::string_view file_path, const std::filesystem::path& base) {
  const PathComponents file = split_components(file_path);
  // A parent step has to be refused before the comparison: "/a/b/../c" begins with the names of
  // "/a/b" but lies outside it.
  if (has_parent_step(file) || file.leading_current_dir || !file.absolute) {
    return false;
  }
  const PathComponents base_components = split_components(base.native());
  return base_components.absolute && starts_with_components(file.names, base_components.names);
}

// The same comparison after symbolic links are followed, so that a link inside the folder cannot lead
// out of it. Parts of the path that do not exist yet are compared as written.
bool resolves_inside(const std::filesystem::path& file_path, const std::filesystem::path& base) {
  std::error_code error;
  const std::filesystem::path real_file = std::filesystem::weakly_canonical(file_path, error);
  if (error) {
    return false;
  }
  // The base is resolved as well. If "/a" is a link to "/d", the file "/a/x" resolves to "/d/x"
  // and would never match the unresolved base.
  const std::filesystem::path real_base = std::filesystem::weakly_canonical(base, error);
  if (error) {
    return false;
  }
  const PathComponents file = split_components(real_file.native());
  const PathComponents base_components = split_components(real_base.native());
  return !has_parent_step(file) && starts_with_components(file.names, base_components.names);
}

// A missing key and a value of another type both give none.
std::optional<std::string> string_field(const Json& object, std::string_view name) {
  const auto found = object.find(std::string(name));
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> artifact_base_dir_for_home(const std::optional<std::filesystem::path>& home) {
  // An empty home counts as none, since joining onto it would give the relative path
  // "Documents/Veko".
  if (!home || home->empty()) {
    return std::nullopt;
  }
  return *home / "Documents" / "Veko";
}

std::optional<std::filesystem::path> default_artifact_base_dir() {
  const std::optional<std::string> home = common::process_environment()("HOME");
  return artifact_base_dir_for_home(home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
}

std::optional<std::filesystem::path> default_registry_path() {
  auto base = default_artifact_base_dir();
  if (!base) {
    return std::nullopt;
  }
  return *base / ".agent-artifacts.jsonl";
}

std::optional<ArtifactLocations> default_locations() {
  auto registry = default_registry_path();
  auto base = default_artifact_base_dir();
  if (!registry || !base) {
    return std::nullopt;
  }
  return ArtifactLocations{std::move(*registry), std::move(*base)};
}

std::optional<ArtifactEntry> parse_entry(std::string_view line) {
  const auto parsed = common::json::parse_record(line, kEntryFields);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const Json& object = *parsed;
  const auto v = object.find("v");
  // The range is checked before the cast, which would otherwise turn 4294967297 into 1, the one
  // version resolve_for_open accepts. Negative numbers and fractions are refused too.
  if (v == object.end() || !v->is_number_unsigned() ||
      v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  ArtifactEntry entry;
  entry.v = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  const std::pair<std::string_view, std::string*> texts[] = {
      {"artifact_id", &entry.artifact_id}, {"file_path", &entry.file_path}, {"filename", &entry.filename},
      {"ext", &entry.ext},                 {"created_at", &entry.created_at},
  };
  // One text missing drops the whole entry, so a partly filled one is never returned.
  for (const auto& [name, target] : texts) {
    auto value = string_field(object, name);
    if (!value) {
      return std::nullopt;
    }
    *target = std::move(*value);
  }
  return entry;
}

std::expected<std::filesystem::path, ArtifactResolveError> resolve_for_open(const ArtifactLocations& locations,
                                                                            std::string_view artifact_id) {
  if (!is_valid_id(artifact_id)) {
    return std::unexpected(ArtifactResolveError::InvalidId);
  }
  const std::optional<std::string> registry = read_text_file(locations.registry_path);
  // The encoding is checked over the whole file, so a single malformed byte anywhere makes every
  // identifier NotFound.
  if (!registry || !common::utf8::is_valid(*registry)) {
    return std::unexpected(ArtifactResolveError::NotFound);
  }
  // The last valid line for the identifier counts, even when its path is then rejected.
  std::optional<std::string> file_path;
  std::string_view rest = *registry;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = common::utf8::trim(rest.substr(0, end));
    // A last line without a newline ends at the size of `rest`, and one more would be past it; the
    // cut keeps remove_prefix within its allowed range.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) {
      continue;
    }
    auto entry = parse_entry(line);
    // Lines that do not parse or have another version are passed over, so they do not displace an
    // earlier valid entry. The loop goes on after a match because a later one replaces it.
    if (entry && entry->v == 1 && entry->artifact_id == artifact_id) {
      file_path = std::move(entry->file_path);
    }
  }
  if (!file_path) {
    return std::unexpected(ArtifactResolveError::NotFound);
  }
  // Both tests are needed: the text alone does not show where a link leads, and resolving the path
  // removes the parent steps that the first test refuses. The first one also spares the file
  // system for paths that are plainly outside.
  if (!lexically_inside(*file_path, locations.base_dir) || !resolves_inside(*file_path, locations.base_dir)) {
    return std::unexpected(ArtifactResolveError::PathRejected);
  }
  return std::filesystem::path(*file_path);
}

}  // namespace talvoro::app::agent_artifact_registry
