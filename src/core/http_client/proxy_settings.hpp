#pragma once

// Which requests go through an HTTP proxy. Only https addresses are proxied, through an HTTP CONNECT
// tunnel, so TLS runs end to end and the proxy never sees the request. Default: no proxy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.hpp"

namespace talvoro::core::http {

struct ProxyEndpoint {
  std::string host;
  std::uint16_t port = 80;
  // "Basic …" from the proxy address's user information; a secret, never logged.
  std::optional<std::string> authorization;
};

class ProxySettings {
 public:
  ProxySettings() = default;  // no proxy

  // The system settings: "https_proxy" ("HTTPS_PROXY"), else "all_proxy" ("ALL_PROXY"), with the
  // exceptions of "no_proxy" ("NO_PROXY"). A proxy address that cannot be used (not "http://", no host)
  // is left out with a log line that names the variable only, as the address may hold a password.
  static ProxySettings from_environment(const common::EnvLookup& env = common::process_environment());

  // `proxy` is "http://[user:password@]host[:port]" or "host[:port]"; `no_proxy` is a comma-separated
  // list of "*", host names (matching themselves and every name below them, a leading "." allowed),
  // IP addresses and CIDR blocks.
  static std::optional<ProxySettings> parse(std::string_view proxy, std::string_view no_proxy);

  // The proxy for a request to `host` over https, or nullptr to connect directly.
  const ProxyEndpoint* https_proxy_for(std::string_view host) const;

 private:
  bool bypasses(std::string_view host) const;

  std::optional<ProxyEndpoint> https_;
  bool bypass_all_ = false;
  std::vector<std::string> bypass_rules_;  // lowercase, without a leading "."
};

}  // namespace talvoro::core::http
