#pragma once

// The start-up of what talks to the voice proxy and what keeps secrets: the route with its region
// endpoint, the machine tokens, the rollout flag seeded from the settings cache, and the credential
// store over the keychain. The `/config` poll itself starts with the runtime (it needs the network
// context); this part hands it its base address and seed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async_runtime/async_semaphore.hpp"
#include "common/environment.hpp"
#include "core/config_client/rollout_config.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "core/settings_store/settings_store.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/windows/credential/credential_manager.hpp"

namespace talvoro::app::bootstrap {

struct ProxyServices {
  std::shared_ptr<core::ProxyRoute> route;
  std::shared_ptr<core::http::ProxyCredentials> credentials;  // machine tokens, user token, voice gate
  std::shared_ptr<core::RolloutConfig> rollout_config;
  std::string config_base_url;       // where the `/config` poll asks
  std::optional<bool> rollout_seed;  // the cached flag, none without one (and without a database)
};

// The route of this build (its base address read from the environment once, here), the machine
// tokens and the rollout flag, false. Logs nothing; the start-up then applies the region endpoint
// with the loaded `region` preference (`ProxyRoute::apply_region_proxy_endpoint`).
ProxyServices create_proxy_services(const common::EnvLookup& env);

// The `/config` poll's base address, and with `settings` (null without a database) the flag seeded
// from the settings cache, logged when there is a cached value.
void resolve_config_poll_inputs(ProxyServices& services, core::SettingsStore* settings);

// "[route] …": the voice data plane follows the build region.
void log_route(const ProxyServices& services);

struct CredentialServices {
  std::shared_ptr<platform::Keychain> keychain;
  // Over `keychain`, which it refers to: keep the two together.
  std::shared_ptr<const platform::CredentialManager> manager;
  // One keychain operation at a time: every caller holds a permit around its blocking job.
  std::shared_ptr<common::AsyncSemaphore> lock;
};

// The credential store of this build's storage namespace over the desktop's keychain.
CredentialServices start_credential_services();

}  // namespace talvoro::app::bootstrap
