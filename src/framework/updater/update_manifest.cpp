/*
 * Turns the text of a release manifest into an UpdateManifest, or into one sentence saying why it
 * cannot be used. The steps run in a fixed order: strict JSON, the version, the object that holds
 * the archive's address and signature, then those two values. The first failure ends the parse, so
 * a manifest that is returned has a version that parsed, an https address and a signature text
 * that is not empty. The signature is only carried along here, not decoded.
 */
#include "framework/updater/update_manifest.hpp"

#include <fmt/format.h>

#include "common/json.hpp"

namespace talvoro::framework::updater {
namespace {

using common::json::Json;

// A missing key and a value of another type both read as empty, so neither notes nor a date can
// make a manifest fail.
std::string optional_text(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An empty string counts as missing. `where` ends the error message and is empty for keys read
// from the top level.
std::expected<std::string, std::string> required_text(const Json& object, std::string_view key,
                                                      std::string_view where) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::unexpected(fmt::format("the update manifest has no `{}`{}", key, where));
  }
  return found->get<std::string>();
}

// Over plain http anybody on the way sees what is fetched and may answer in the release server's place.
bool is_https_address(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

std::string_view current_platform() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "darwin-aarch64";
#elif defined(__APPLE__)
  return "darwin-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#else
  return "unknown";
#endif
}

// Takes off a single lower-case "v": "v0.3.0" gives "0.3.0", "vv1" gives "v1". The result points
// into the caller's text and must not outlive it.
std::string_view bare_version(std::string_view version) {
  return version.starts_with('v') ? version.substr(1) : version;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body, std::string_view platform) {
  const auto read = common::json::parse_strict(body);
  if (!read) {
    return std::unexpected(fmt::format("the update manifest is not valid JSON: {}", read.error()));
  }
  const Json& manifest = *read;
  if (!manifest.is_object()) {
    return std::unexpected(std::string("the update manifest is not a JSON object"));
  }
  UpdateManifest parsed;
  auto version_text = required_text(manifest, "version", "");
  if (!version_text) {
    return std::unexpected(version_text.error());
  }
  parsed.version_text = *version_text;
  auto version = parse_semantic_version(bare_version(parsed.version_text));
  if (!version) {
    return std::unexpected(fmt::format("the update manifest's version: {}", version.error()));
  }
  parsed.version = std::move(*version);
  parsed.notes = optional_text(manifest, "notes");
  parsed.pub_date = optional_text(manifest, "pub_date");

  // Stays on the manifest itself when there is no "platforms" key. It points into `read`, which
  // lives until the return.
  const Json* entry = &manifest;
  std::string where;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    // Once "platforms" is there, the top-level address is no fallback: a value that is no object,
    // or one without this platform, fails. end() only fills in for a non-object, and the test
    // below keeps it from being dereferenced.
    const auto found = platforms->is_object() ? platforms->find(platform) : platforms->end();
    if (!platforms->is_object() || found == platforms->end() || !found->is_object()) {
      return std::unexpected(fmt::format("the update manifest has no archive for the platform `{}`", platform));
    }
    entry = &*found;
    where = fmt::format(" for the platform `{}`", platform);
  }
  auto url = required_text(*entry, "url", where);
  if (!url) {
    return std::unexpected(url.error());
  }
  if (!is_https_address(*url)) {
    return std::unexpected(std::string("the update manifest's archive address is not an https address"));
  }
  auto signature = required_text(*entry, "signature", where);
  if (!signature) {
    return std::unexpected(signature.error());
  }
  parsed.archive_url = std::move(*url);
  parsed.signature = std::move(*signature);
  return parsed;
}

}  // namespace talvoro::framework::updater
