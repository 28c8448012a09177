#pragma once

// What an update archive's signature says it was made for. The release manifest is not signed, so its
// version alone could dress an older, correctly signed archive as a newer one. The signature's trusted
// comment is covered by the global signature; it names the release in minisign's own "key:value"
// fields, separated by tabs: the archive's file name as minisign writes it ("file:talvoro-0.3.0.tar.gz")
// and the release's version, given to minisign with -t ("timestamp:1765000000\tfile:talvoro-0.3.0.tar.gz\t
// version:0.3.0"). An archive is kept only when both are the manifest's and the version is newer than
// the running one.

#include <expected>
#include <string>
#include <string_view>

#include "framework/context.hpp"
#include "framework/updater/update_manifest.hpp"

namespace talvoro::framework::updater {

struct SignedRelease {
  std::string file;     // as signed: a file name, no folder
  std::string version;  // as signed, without a leading "v"
};

// The "file" and "version" fields of a trusted comment; fails when one is missing or empty.
std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment);

// The last step of the manifest's archive address, before any query or fragment.
std::string_view archive_file_name(std::string_view archive_url);

// Fails unless the verified trusted comment names the manifest's archive and version, and that version
// is newer than `running`.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const UpdateManifest& manifest,
                                                      const SemanticVersion& running, std::string_view running_text);

}  // namespace talvoro::framework::updater
