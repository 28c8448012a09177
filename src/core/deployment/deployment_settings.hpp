#pragma once

// Settings fixed when the application is built for one deployment: the default addresses of the voice
// proxy per region and of the agent proxy, the listen address of the bring-your-own-key recognition
// service, and the machine tokens that identify the deployment to the proxies (the build region itself
// is `common::BUILD_REGION`). They come from CMake cache variables (see src/CMakeLists.txt) through a
// file generated into the build folder, so no token value ever lives in the source tree. Tokens default
// to empty.

#include <string_view>

namespace talvoro::core::deployment {

struct DeploymentSettings {
  std::string_view default_base_url_cn;    // https address whose path is "/api"
  std::string_view default_base_url_intl;  // https address without a path
  std::string_view voice_proxy_token;      // general voice token; empty when the build carries none
  std::string_view agent_proxy_token;      // agent-proxy token; empty when the build carries none
  std::string_view deepgram_listen_url;    // https address whose path is "/v1/listen"
  std::string_view default_agent_base_url;  // agent-proxy address: https, path "/api", no trailing "/"
};

const DeploymentSettings& build_deployment();

}  // namespace talvoro::core::deployment
