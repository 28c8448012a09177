#pragma once

// The release manifest the updater checks: the newest version, its notes and date, and per platform
// ("linux-x86_64", "darwin-aarch64", ...) the archive's address and its minisign signature:
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../talvoro.tar.gz", "signature": "<base64>"}}}
//
// A manifest without "platforms" names one archive for every platform with top-level "url" and
// "signature". Only https archive addresses are accepted.

#include <expected>
#include <string>
#include <string_view>

#include "framework/context.hpp"

namespace talvoro::framework::updater {

// The platform this program was built for, in the manifest's naming.
std::string_view current_platform();

struct UpdateManifest {
  std::string version_text;  // as the manifest gives it
  SemanticVersion version;
  std::string notes{};
  std::string pub_date{};
  std::string archive_url;
  std::string signature;  // base64 of the minisign signature file
};

// A version as a manifest or a signature may write it ("v0.3.0"), without its leading "v".
std::string_view bare_version(std::string_view version);

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body, std::string_view platform);

}  // namespace talvoro::framework::updater
