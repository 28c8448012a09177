/*
 * Builds the credentials from a route with an empty fake environment, so the region and addresses
 * come from the constants here, and from the two optional tokens.
 */
#include "support/test_credentials.hpp"

#include "core/proxy_route/proxy_route.hpp"
#include "support/fake_environment.hpp"

namespace talvoro::testing {

std::shared_ptr<core::http::ProxyCredentials> test_proxy_credentials(std::optional<std::string> machine_token,
                                                                     std::optional<std::string> user_token) {
  auto route = std::make_shared<core::ProxyRoute>(
      "intl", core::RegionDefaults{"https://cn.voice.test", "https://intl.voice.test"}, fake_environment({}));
  core::http::MachineTokens tokens;
  tokens.voice_token_legacy = std::move(machine_token);
  auto made = std::make_shared<core::http::ProxyCredentials>(std::move(route), std::move(tokens));
  // Without a user token the setter is not called at all, as before a sign-in.
  if (user_token) {
    made->set_proxy_user_token(*user_token);
  }
  return made;
}

}  // namespace talvoro::testing
