/*
 * Builds the proxy and credential objects, and later completes the proxy part once the settings
 * can be read. create_proxy_services leaves the base address and seed unset;
 * resolve_config_poll_inputs fills them from the route and rollout flag made there, so it must run
 * second.
 */
#include "app/bootstrap/proxy_startup.hpp"

#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"
#include "core/config_client/config_refresh_loop.hpp"
#include "core/deployment/deployment_settings.hpp"
#include "platform/host/host_keychain.hpp"

namespace talvoro::app::bootstrap {

ProxyServices create_proxy_services(const common::EnvLookup& env) {
  ProxyServices services;
  services.route = core::ProxyRoute::from_build(env);
  // The credentials share the route made just above, so both work on the same object.
  services.credentials = std::make_shared<core::http::ProxyCredentials>(
      services.route, core::http::MachineTokens::resolve(core::deployment::build_deployment(), env));
  services.rollout_config = std::make_shared<core::RolloutConfig>();
  return services;
}

void resolve_config_poll_inputs(ProxyServices& services, core::SettingsStore* settings) {
  services.config_base_url = services.route->resolve_rewrite_proxy_url();
  // The flag object is passed along with the settings, and the returned seed is kept for the poll.
  services.rollout_seed = core::seed_rollout_flag_from_cache(settings, *services.rollout_config);
}

void log_route(const ProxyServices& services) {
  common::log::write("[route] 固定分区：语音数据面线路={}（跟随构建区），跨区自动选线未启用",
                     common::to_word(services.route->active_route_region()));
}

CredentialServices start_credential_services() {
  CredentialServices services;
  services.keychain = std::make_shared<platform::HostKeychain>();
  // Built over the keychain object, which therefore has to exist first.
  services.manager = std::make_shared<const platform::CredentialManager>(*services.keychain,
                                                                         common::app_storage_namespace());
  // One permit makes the semaphore a lock.
  services.lock = common::AsyncSemaphore::create(1);
  return services;
}

}  // namespace talvoro::app::bootstrap
