#pragma once

// Where requests to the voice proxy go. The active base address ("PROXY_URL") is an in-process
// setting behind a lock: the environment ("PROXY_URL", "PROXY_URL_CN", "PROXY_URL_INTL") is read once,
// when the route is built, and the start-up replaces the address with the region endpoint. Every
// reader asks this object, so nothing writes the environment while other threads may read it.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "core/proxy_route/route_region.hpp"

namespace talvoro::core {

// The built-in default base address of each region.
struct RegionDefaults {
  std::string base_url_cn;
  std::string base_url_intl;
};

class ProxyRoute {
 public:
  ProxyRoute(std::string_view build_region, RegionDefaults defaults, common::EnvLookup env);

  // The route of this build: its region and default addresses, the real environment. Shared: the
  // start-up sets its endpoint, then every client of the voice proxy reads it.
  static std::shared_ptr<ProxyRoute> from_build(common::EnvLookup env = common::process_environment());

  RouteRegion active_route_region() const { return build_region_; }

  // "PROXY_URL_CN" / "PROXY_URL_INTL" when non-blank, else the region's built-in default.
  std::string region_base_url(RouteRegion region) const;

  // The active base address when set, else the active region's default. A trailing "/" stays.
  std::string voice_base_url() const;

  // Which region's base address `url` lies under ("ws"/"wss" count as "http"/"https"); none for an
  // address under neither.
  std::optional<RouteRegion> region_of_url(std::string_view url) const;

  // Start-up: unless "PROXY_URL" was given, makes the build region's endpoint the active base address.
  // A stored region preference never moves the route; a stale one is only logged.
  void apply_region_proxy_endpoint(std::string_view stored_region);

  // Base address of the remote configuration poll: the active base address, else the cn default.
  std::string resolve_rewrite_proxy_url() const;

  // The active base address ("PROXY_URL" as given, or the endpoint the start-up chose), trimmed; none
  // before either. The agent proxy shares it and falls back to its own built-in address.
  std::optional<std::string> active_base_url() const;

 private:

  RouteRegion build_region_;
  RegionDefaults defaults_;
  std::optional<std::string> given_cn_;    // "PROXY_URL_CN", non-blank
  std::optional<std::string> given_intl_;  // "PROXY_URL_INTL", non-blank
  mutable std::shared_mutex mutex_;
  std::optional<std::string> proxy_url_;  // trimmed, never blank
};

// The scheme, host and (non-default) port of an address, for log lines: "https://host:8443",
// "<unparseable>", or "<no-host>" in place of a missing host. Path, query and user information never
// appear.
std::string sanitized_endpoint(std::string_view url);

// `sanitized_endpoint` followed by the address's path: "wss://host/api/asr/stream". The query, fragment
// and user information never appear.
std::string sanitized_address(std::string_view url);

// A base address without its trailing slashes, ready to have a path such as "/config" appended.
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace talvoro::core
