#pragma once

// The machine tokens that identify this installation's deployment to the voice and agent proxies.
// Read once when the start-up builds them and kept for the life of the process.

#include <optional>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "core/deployment/deployment_settings.hpp"

namespace talvoro::core::http {

struct MachineTokens {
  std::optional<std::string> voice_token_legacy;  // general voice token
  std::optional<std::string> voice_token_cn;
  std::optional<std::string> voice_token_intl;
  std::optional<std::string> agent_proxy_token;

  // Build-time tokens win when non-blank; otherwise "VOICE_PROXY_TOKEN", "VOICE_PROXY_TOKEN_CN",
  // "VOICE_PROXY_TOKEN_INTL" and "AGENT_PROXY_TOKEN" from `env`.
  static MachineTokens resolve(const deployment::DeploymentSettings& build, const common::EnvLookup& env);
};

// The build-time value trimmed when non-blank, else the variable trimmed when non-blank, else none.
std::optional<std::string> resolve_machine_token(std::string_view build_time, std::string_view variable,
                                                 const common::EnvLookup& env);

}  // namespace talvoro::core::http
