/*
 * Assembles the framework's start-up context from compiled-in constants and the deployment
 * settings passed in. The builder fills one context step by step and returns at the first failure,
 * so the caller gets either a complete context or an error text. The icon is drawn in code, while
 * the window grants and embedded pages come from their own builders.
 */
#include "app/context/generated_context.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "app/context/app_identity.hpp"
#include "app/context/frontend_bundle.hpp"
#include "app/context/window_permissions.hpp"

namespace talvoro::app::context {
namespace {

constexpr std::uint32_t kIconSide = 256;

// The development server must be a plain http(s) address with a host.
std::expected<void, std::string> check_dev_server_url(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty()) {
    return std::unexpected(fmt::format("invalid development server address `{}`", url));
  }
  return {};
}

}  // namespace

// The permission table grants by label, so renaming `main` here alone would stop its grants from
// matching. The window starts hidden and stays so until something shows it.
framework::WindowOptions main_window_options() {
  return framework::WindowOptions{
      .label = "main",
      .url = framework::WindowUrl::app("index.html"),
      .title = "",
      .size = {1180, 820},
      .min_size = framework::LogicalSize{1180, 820},
      .visible = false,
      .focused = true,
      .decorations = true,
      .transparent = false,
      .shadow = true,
      .always_on_top = false,
      .accept_first_mouse = false,
      .drag_drop_enabled = true,
      .theme = framework::Theme::Light,
  };
}

// The image is drawn on the first call and shared by later ones. Initialisation of a local static
// is thread-safe, and the const pointee keeps callers from changing the shared pixels.
std::shared_ptr<const framework::RgbaImage> default_window_icon() {
  static const std::shared_ptr<const framework::RgbaImage> icon = [] {
    auto image = std::make_shared<framework::RgbaImage>();
    image->width = kIconSide;
    image->height = kIconSide;
    image->pixels.resize(std::size_t{kIconSide} * kIconSide * 4);
    // A filled disc on a transparent square.
    const double centre = (kIconSide - 1) / 2.0;
    for (std::uint32_t y = 0; y < kIconSide; ++y) {
      for (std::uint32_t x = 0; x < kIconSide; ++x) {
        const double dx = x - centre;
        const double dy = y - centre;
        // The centre is 127.5, so with radius 120 the middle rows are filled from x = 8 to x =
        // 247, leaving 8 transparent pixels on each side.
        const bool inside = dx * dx + dy * dy <= 120.0 * 120.0;
        // Rows are stored one after another at four bytes a pixel: x = 1, y = 1 starts at byte
        // (256 + 1) * 4 = 1028. Pixels outside the disc get the same colour and differ only in
        // alpha.
        std::uint8_t* pixel = &image->pixels[(std::size_t{y} * kIconSide + x) * 4];
        pixel[0] = 0x2b;
        pixel[1] = 0x6c;
        pixel[2] = 0xf6;
        pixel[3] = inside ? 0xff : 0x00;
      }
    }
    return image;
  }();
  return icon;
}

std::expected<framework::Context, std::string> build_generated_context(const ContextSettings& settings) {
  framework::Context context;
  context.identity = framework::AppIdentity{std::string(kProductName), std::string(kVersion),
                                            std::string(kBundleIdentifier), std::string(kPackageName),
                                            std::string(kPackageDescription)};
  // Text and parsed version both come from kVersion, so they cannot disagree.
  auto version = framework::parse_semantic_version(kVersion);
  if (!version) {
    return std::unexpected(version.error());
  }
  context.version = std::move(*version);
  context.build_mode = settings.development_build ? framework::BuildMode::Development : framework::BuildMode::Release;
  // This check does not depend on the build mode: a malformed address stops a release build's
  // start-up too.
  if (auto checked = check_dev_server_url(settings.dev_server_url); !checked) {
    return std::unexpected(checked.error());
  }
  context.dev_server_url = settings.dev_server_url;
  context.windows.push_back(main_window_options());
  context.deep_link_schemes.emplace_back(kDeepLinkScheme);
  // The manifest path brings its own leading slash, so the release host must be a bare host name.
  context.updater.endpoints.push_back(fmt::format("https://{}{}", settings.release_host, kUpdaterManifestPath));
  context.updater.public_key = settings.updater_public_key;
  context.default_window_icon = default_window_icon();
  auto permissions = build_window_permissions(settings);
  if (!permissions) {
    return std::unexpected(permissions.error());
  }
  context.permissions = std::move(*permissions);
  context.assets = assets::frontend_bundle();
  return context;
}

}  // namespace talvoro::app::context
