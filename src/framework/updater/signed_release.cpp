/*
 * Ties a signature's trusted comment to the manifest that offered the archive. The comment is
 * split into its file and version fields, which must equal the manifest's file name and version
 * before the version is compared with the running one. Nothing here verifies a signature, so the
 * comment passed in must already be verified.
 */
#include "framework/updater/signed_release.hpp"

#include <fmt/format.h>

namespace talvoro::framework::updater {
std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment) {
  SignedRelease release;
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    // Without a tab, `field` was the whole rest, and the emptied view ends the loop.
    trusted_comment = tab == std::string_view::npos ? std::string_view() : trusted_comment.substr(tab + 1);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    // Other keys, such as `timestamp`, are skipped. A repeated key overwrites the earlier value,
    // so a later bare `file:` empties the name and the check below fails.
    if (key == "file") {
      release.file = std::string(value);
    } else if (key == "version") {
      release.version = std::string(bare_version(value));
    }
  }
  if (release.file.empty()) {
    return std::unexpected(std::string("the update signature's trusted comment names no file"));
  }
  if (release.version.empty()) {
    return std::unexpected(std::string("the update signature's trusted comment names no version"));
  }
  return release;
}

std::string_view archive_file_name(std::string_view archive_url) {
  const std::string_view path = archive_url.substr(0, archive_url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const UpdateManifest& manifest,
                                                      const SemanticVersion& running, std::string_view running_text) {
  auto release = read_signed_release(trusted_comment);
  if (!release) {
    return std::unexpected(release.error());
  }
  if (release->version != bare_version(manifest.version_text)) {
    return std::unexpected(fmt::format("the update archive was signed for version {}, not for the manifest's {}",
                                       release->version, manifest.version_text));
  }
  const std::string_view file = archive_file_name(manifest.archive_url);
  if (release->file != file) {
    return std::unexpected(
        fmt::format("the update archive was signed as `{}`, not as the manifest's `{}`", release->file, file));
  }
  // The manifest's version was parsed from the same text, so this compares the signed version.
  if (compare_precedence(manifest.version, running) != std::strong_ordering::greater) {
    return std::unexpected(fmt::format("the signed update {} is not newer than this version {}", release->version,
                                       running_text));
  }
  return {};
}

}  // namespace talvoro::framework::updater
