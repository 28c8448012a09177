#include "core/http_client/proxy_credentials.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace talvoro::core::http {

ProxyCredentials::ProxyCredentials(std::shared_ptr<const ProxyRoute> route, MachineTokens tokens)
    : route_(std::move(route)), tokens_(std::move(tokens)) {}

std::optional<std::string> ProxyCredentials::voice_token_for_url(std::string_view url) const {
  const auto& legacy = tokens_.voice_token_legacy;
  const auto token_of = [this](RouteRegion region) -> const std::optional<std::string>& {
    return region == RouteRegion::Cn ? tokens_.voice_token_cn : tokens_.voice_token_intl;
  };
  if (const auto region = route_->region_of_url(url)) {
    const auto& own = token_of(*region);
    return own ? own : legacy;
  }
  return legacy ? legacy : token_of(route_->active_route_region());
}

HttpRequest ProxyCredentials::with_voice_token(HttpRequest request, std::string_view url) const {
  if (auto token = voice_token_for_url(url)) {
    request.header("X-Voice-Token", std::move(*token), true);
  }
  if (auto user = proxy_user_token()) {
    request.header("Authorization", fmt::format("Bearer {}", *user), true);
  }
  return request;
}

std::optional<std::string> ProxyCredentials::proxy_user_token() const {
  std::shared_lock lock(user_token_mutex_);
  return user_token_;
}

void ProxyCredentials::set_proxy_user_token(std::optional<std::string_view> token) {
  std::optional<std::string> kept;
  if (token) {
    if (const std::string_view trimmed = common::utf8::trim(*token); !trimmed.empty()) {
      kept = std::string(trimmed);
    }
  }
  gate_authed_.store(kept.has_value());
  std::unique_lock lock(user_token_mutex_);
  user_token_ = std::move(kept);
}

void ProxyCredentials::mark_voice_gate_ready(bool authed) {
  gate_authed_.store(authed);
  gate_ready_.store(true);
}

}  // namespace talvoro::core::http
