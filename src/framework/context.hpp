#pragma once

// The application context the framework is started with, fixed when the application is built: its
// identity, the windows created at start-up, the build mode, the deep-link schemes, the updater's
// settings, the default window icon, the permission table and the embedded pages. Nothing in it
// changes while the application runs.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/permissions.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<std::string> package_authors{};
};

enum class BuildMode { Release, Development };

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release{};
  std::string build{};
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; fails with a text naming the version.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence of two versions: numbers first, then a pre-release ranks below its release, and
// pre-release identifiers compare numerically when both are numbers; build metadata is ignored.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the whole minisign public-key file
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

struct Context {
  AppIdentity identity;
  SemanticVersion version;
  BuildMode build_mode = BuildMode::Release;
  std::string dev_server_url{};  // development builds load their pages from here
  std::vector<WindowOptions> windows{};
  std::vector<std::string> deep_link_schemes{};
  UpdaterSettings updater{};
  std::shared_ptr<const RgbaImage> default_window_icon{};
  PermissionTable permissions{};
  AssetTable assets{};
};

}  // namespace talvoro::framework
