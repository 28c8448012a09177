/*
 * Decides which base address voice proxy requests use and turns addresses into a short form for
 * the log. The constructor reads the three environment values once; after that only the active
 * address changes, under a shared mutex. Start-up calls `apply_region_proxy_endpoint` to fill that
 * address unless the environment already gave one, and until then the getters fall back to
 * built-in defaults. `region_of_url` works the other way round, matching a full address against
 * the base address of each region.
 */
#include "core/proxy_route/proxy_route.hpp"

#include <utility>

#include <boost/url/parse.hpp>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"
#include "common/utf8.hpp"
#include "core/deployment/deployment_settings.hpp"

namespace talvoro::core {
namespace {

constexpr std::string_view kProxyUrl = "PROXY_URL";

std::string_view region_variable(RouteRegion region) {
  return region == RouteRegion::Cn ? "PROXY_URL_CN" : "PROXY_URL_INTL";
}

// Replaces the first occurrence wherever it stands in the text, and leaves the text alone when
// there is none.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
}

// `url` is `base` itself or a path or query below it.
bool lies_under(std::string_view url, std::string_view base) {
  if (!url.starts_with(base)) {
    return false;
  }
  const std::string_view rest = url.substr(base.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

// Returns 0 for an unlisted scheme, so a non-zero port given with such a scheme is shown in the
// log.
std::uint16_t default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

}  // namespace

// A non-blank PROXY_URL fills `proxy_url_` here, which later makes `apply_region_proxy_endpoint`
// leave the route alone.
ProxyRoute::ProxyRoute(std::string_view build_region, RegionDefaults defaults, common::EnvLookup env)
    : build_region_(region_of_build_text(build_region)),
      defaults_(std::move(defaults)),
      given_cn_(common::non_blank_env(env, region_variable(RouteRegion::Cn))),
      given_intl_(common::non_blank_env(env, region_variable(RouteRegion::Intl))),
      proxy_url_(common::non_blank_env(env, kProxyUrl)) {}

std::shared_ptr<ProxyRoute> ProxyRoute::from_build(common::EnvLookup env) {
  const auto& build = deployment::build_deployment();
  return std::make_shared<ProxyRoute>(
      common::BUILD_REGION,
      RegionDefaults{std::string(build.default_base_url_cn), std::string(build.default_base_url_intl)}, std::move(env));
}

std::string ProxyRoute::region_base_url(RouteRegion region) const {
  const std::optional<std::string>& given = region == RouteRegion::Cn ? given_cn_ : given_intl_;
  if (given) {
    return *given;
  }
  return region == RouteRegion::Cn ? defaults_.base_url_cn : defaults_.base_url_intl;
}

// Returns a copy made under the lock, so the caller's string survives a later change of the
// address.
std::optional<std::string> ProxyRoute::active_base_url() const {
  std::shared_lock lock(mutex_);
  return proxy_url_;
}

// The fallback reads the built-in defaults directly, not the PROXY_URL_CN or PROXY_URL_INTL
// values; those reach this method once `apply_region_proxy_endpoint` has made one the active
// address.
std::string ProxyRoute::voice_base_url() const {
  if (auto active = active_base_url()) {
    return std::move(*active);
  }
  return build_region_ == RouteRegion::Cn ? defaults_.base_url_cn : defaults_.base_url_intl;
}

std::optional<RouteRegion> ProxyRoute::region_of_url(std::string_view url) const {
  std::string normalised(common::utf8::trim(url));
  replace_first(normalised, "wss://", "https://");
  replace_first(normalised, "ws://", "http://");
  // Cn is tried first, so it wins if both base addresses match. `base` must stay a named local,
  // because the trimmed view points into it.
  for (const RouteRegion region : {RouteRegion::Cn, RouteRegion::Intl}) {
    const std::string base = region_base_url(region);
    if (lies_under(normalised, without_trailing_slashes(base))) {
      return region;
    }
  }
  return std::nullopt;
}

void ProxyRoute::apply_region_proxy_endpoint(std::string_view stored_region) {
  // A second call also stops here, since the first one has set the active address.
  if (active_base_url()) {
    common::log::line("[bootstrap] PROXY_URL 已显式设置（dev 覆盖），跳过按区解析");
    return;
  }
  const RouteRegion effective = build_region_;
  const std::string_view stored = common::utf8::trim(stored_region);
  // Only a recognised region word that differs from the build region is logged; blank or unknown
  // text passes silently.
  if (const auto stored_word = common::from_word<RouteRegion>(stored); stored_word && *stored_word != effective) {
    common::log::write("[bootstrap] E1 锁区自愈：忽略陈旧 region 偏好 {}（有效区恒=构建区 {}）", stored,
                       common::to_word(effective));
  }
  std::string endpoint = region_base_url(effective);
  // Taken before the endpoint is moved into the member below, as the string can't be relied on
  // afterwards.
  const std::string sanitized = sanitized_endpoint(endpoint);
  {
    // The lock covers the assignment alone, so readers don't wait for the logging.
    std::unique_lock lock(mutex_);
    proxy_url_ = std::move(endpoint);
  }
  common::log::write("[bootstrap] 按区 endpoint: region={} → PROXY_URL(sanitized)={}", common::to_word(effective),
                     sanitized);
}

// The fallback is the cn default whatever the build region is, unlike `voice_base_url`.
std::string ProxyRoute::resolve_rewrite_proxy_url() const {
  if (auto active = active_base_url()) {
    return std::move(*active);
  }
  return defaults_.base_url_cn;
}

std::string sanitized_endpoint(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return "<unparseable>";
  }
  const std::string scheme = common::ascii::to_lower(parsed->scheme());
  const std::string host = parsed->has_authority() && !parsed->encoded_host().empty()
                               ? common::ascii::to_lower(parsed->encoded_host())
                               : std::string("<no-host>");
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != default_port_of(scheme)) {
    return fmt::format("{}://{}:{}", scheme, host, parsed->port_number());
  }
  return fmt::format("{}://{}", scheme, host);
}

std::string sanitized_address(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return "<unparseable>";
  }
  // The path is appended as it stands in the address, with its percent-encoding kept.
  return sanitized_endpoint(url) + std::string(parsed->encoded_path());
}

// Returns a view into the caller's text, which must outlive it. Text made only of slashes becomes
// empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace talvoro::core
