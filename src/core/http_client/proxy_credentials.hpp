#pragma once

// What a request to the voice proxy carries besides its body: the machine token for the address's
// region ("X-Voice-Token") and, once someone has signed in, the user's bearer token ("Authorization").
// Also the voice gate: whether the pages have settled the sign-in state and whether a user is signed
// in. Header values are sensitive and never logged.

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/http_client/http_types.hpp"
#include "core/http_client/machine_tokens.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core::http {

class ProxyCredentials {
 public:
  ProxyCredentials(std::shared_ptr<const ProxyRoute> route, MachineTokens tokens);

  // The machine token for a request to `url`: the token of the address's region, else the general one;
  // for an address of no region the general token, else the active region's.
  std::optional<std::string> voice_token_for_url(std::string_view url) const;

  // The request with "X-Voice-Token" (when there is a token for `url`) and "Authorization: Bearer …"
  // (when a user token is set), both marked sensitive.
  HttpRequest with_voice_token(HttpRequest request, std::string_view url) const;

  std::optional<std::string> proxy_user_token() const;
  // Trims the token; an empty result clears it. The authed flag follows before the token changes.
  void set_proxy_user_token(std::optional<std::string_view> token);

  const std::optional<std::string>& agent_proxy_token() const { return tokens_.agent_proxy_token; }

  // The route whose addresses these credentials are for; the agent proxy's base address follows it too.
  const std::shared_ptr<const ProxyRoute>& route() const { return route_; }

  // The pages have decided the sign-in state; `authed` says whether someone is signed in.
  void mark_voice_gate_ready(bool authed);
  bool voice_gate_ready() const { return gate_ready_.load(); }
  bool voice_gate_authed() const { return gate_authed_.load(); }
  // Recording is refused once the gate is ready while nobody is signed in.
  bool voice_gate_refuses_recording() const { return voice_gate_ready() && !voice_gate_authed(); }

 private:
  std::shared_ptr<const ProxyRoute> route_;
  MachineTokens tokens_;
  mutable std::shared_mutex user_token_mutex_;
  std::optional<std::string> user_token_;
  std::atomic<bool> gate_ready_{false};
  std::atomic<bool> gate_authed_{false};
};

}  // namespace talvoro::core::http
