/*
 * Picks the agent proxy's address: the route's active one when services, credentials and route all
 * exist and it has one, else the build's default. It is resolved anew on each call.
 */
#include "app/commands/agent_proxy_base.hpp"

#include "app/read_model/app_services.hpp"
#include "core/deployment/deployment_settings.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::commands {

std::string resolve_agent_proxy_base_url(const framework::AppHandle& app) {
  const auto services = app.try_state<AppServices>();
  if (services && services->proxy_credentials && services->proxy_credentials->route()) {
    if (auto active = services->proxy_credentials->route()->active_base_url()) {
      return std::move(*active);
    }
  }
  return std::string(core::deployment::build_deployment().default_agent_base_url);
}

}  // namespace talvoro::app::commands
