#pragma once

// One service of the bundle, for a command that does not declare "services" but reaches a service of
// the process through it; the missing-state text while the bundle, or that service, is not there.

#include <expected>
#include <string>

#include "app/commands/command_call.hpp"
#include "app/read_model/app_services.hpp"

namespace talvoro::app::commands {

template <typename Service>
std::expected<Service, std::string> registered_service(const CommandCall& call, Service AppServices::*field) {
  auto services = registered_services(call);
  if (!services) {
    return std::unexpected(std::move(services.error()));
  }
  if (!((**services).*field)) {
    return std::unexpected(state_not_managed("services", call.name()));
  }
  return (**services).*field;
}

}  // namespace talvoro::app::commands
