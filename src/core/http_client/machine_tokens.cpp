#include "core/http_client/machine_tokens.hpp"

#include "common/utf8.hpp"

namespace talvoro::core::http {

std::optional<std::string> resolve_machine_token(std::string_view build_time, std::string_view variable,
                                                 const common::EnvLookup& env) {
  if (const std::string_view trimmed = common::utf8::trim(build_time); !trimmed.empty()) {
    return std::string(trimmed);
  }
  return common::non_blank_env(env, variable);
}

MachineTokens MachineTokens::resolve(const deployment::DeploymentSettings& build, const common::EnvLookup& env) {
  return MachineTokens{
      .voice_token_legacy = resolve_machine_token(build.voice_proxy_token, "VOICE_PROXY_TOKEN", env),
      .voice_token_cn = resolve_machine_token({}, "VOICE_PROXY_TOKEN_CN", env),
      .voice_token_intl = resolve_machine_token({}, "VOICE_PROXY_TOKEN_INTL", env),
      .agent_proxy_token = resolve_machine_token(build.agent_proxy_token, "AGENT_PROXY_TOKEN", env),
  };
}

}  // namespace talvoro::core::http
