#include "app/context/context_settings.hpp"

namespace talvoro::app::context {
namespace {

// Written by CMake from the cache variables of the build folder.
#include "app_context_settings.inc"

}  // namespace

ContextSettings configured_context_settings() {
  return ContextSettings{kDevelopmentBuild,  std::string(kDevServerUrl),  std::string(kReleaseHost),
                         std::string(kUpdaterPublicKey), {std::string(kProductSite1), std::string(kProductSite2),
                                                          std::string(kProductSite3)},
                         std::string(kWechatAuthHost),   std::string(kHostedBackendHost)};
}

}  // namespace talvoro::app::context
