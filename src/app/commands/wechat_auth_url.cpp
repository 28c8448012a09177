#include "app/commands/wechat_auth_url.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url.hpp>

#include "app/context/context_settings.hpp"

namespace talvoro::app::commands {
namespace {

namespace urls = boost::urls;

constexpr std::string_view kBadAddress = "微信授权地址格式无效";
constexpr std::string_view kAddressNotAllowed = "微信授权地址不在允许范围内";
constexpr std::string_view kMissingParameters = "微信授权地址缺少必要参数";
constexpr std::string_view kMissingCallback = "微信授权地址缺少回调地址";
constexpr std::string_view kBadCallback = "微信回调地址格式无效";
constexpr std::string_view kCallbackNotAllowed = "微信回调地址不在允许范围内";

// An absolute address, with scheme and host lower-cased, dot segments resolved and the https default
// port dropped, as a browser would read it.
std::optional<urls::url> parse_address(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::nullopt;
  }
  urls::url url(*parsed);
  url.normalize_scheme();
  url.normalize_authority();
  url.normalize_path();
  if (url.scheme() == "https" && url.has_port() && (url.port().empty() || url.port() == "443")) {
    url.remove_port();
  }
  return url;
}

// https, the host given, no port, no user name or password, and exactly the path given.
bool is_https_at(const urls::url& url, std::string_view host, std::string_view path) {
  return url.scheme() == "https" && url.encoded_host() == host && !url.has_port() && url.encoded_user().empty() &&
         url.encoded_password().empty() && url.encoded_path() == path;
}

// `text` decoded as form data ("+" a space).
std::optional<std::string> form_decoded(std::string_view text) {
  const auto encoded = urls::make_pct_string_view(text);
  if (!encoded) {
    return std::nullopt;
  }
  return encoded->decode(urls::encoding_opts(/*space_as_plus=*/true));
}

// The first value of `key` in `query` (a key without "=" has an empty value), keys and values decoded
// as form data. The query is split here rather than read through `params()`: Boost.URL 1.81's parameter
// iterator reads past the end of an empty query that a fragment follows ("…?#").
std::optional<std::string> first_value(std::string_view query, std::string_view key) {
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (form_decoded(pair.substr(0, equals)) == key) {
      return form_decoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    query.remove_prefix(end + 1);
  }
}

bool is_accepted_callback(const urls::url& callback, const WechatAuthHosts& hosts) {
  if (callback.has_query() || callback.has_fragment()) {
    return false;
  }
  return is_https_at(callback, hosts.product_web_host, "/api/auth/wechat/callback") ||
         is_https_at(callback, "auth." + hosts.product_web_host, "/auth/wechat/callback");
}

}  // namespace

WechatAuthHosts configured_wechat_auth_hosts() {
  const context::ContextSettings settings = context::configured_context_settings();
  return WechatAuthHosts{settings.wechat_auth_host,
                         settings.product_sites.empty() ? std::string() : settings.product_sites.front()};
}

std::expected<std::string, std::string> validated_wechat_authorize_url(std::string_view text,
                                                                       const WechatAuthHosts& hosts) {
  const auto address = parse_address(text);
  if (!address) {
    return std::unexpected(std::string(kBadAddress));
  }
  if (!is_https_at(*address, hosts.authorize_host, "/connect/qrconnect")) {
    return std::unexpected(std::string(kAddressNotAllowed));
  }
  const std::string_view pairs = address->encoded_query();
  const auto appid = first_value(pairs, "appid");
  const auto state = first_value(pairs, "state");
  if (!appid || appid->empty() || !state || state->empty() || first_value(pairs, "response_type") != "code" ||
      first_value(pairs, "scope") != "snsapi_login") {
    return std::unexpected(std::string(kMissingParameters));
  }
  const auto redirect = first_value(pairs, "redirect_uri");
  if (!redirect) {
    return std::unexpected(std::string(kMissingCallback));
  }
  const auto callback = parse_address(*redirect);
  if (!callback) {
    return std::unexpected(std::string(kBadCallback));
  }
  if (!is_accepted_callback(*callback, hosts)) {
    return std::unexpected(std::string(kCallbackNotAllowed));
  }
  return std::string(address->buffer());
}

std::expected<void, std::string> check_auth_rect(const AuthRect& rect) {
  const bool finite =
      std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
  if (!finite || rect.x < 0 || rect.y < 0 || rect.width < 320 || rect.width > 560 || rect.height < 300 ||
      rect.height > 560) {
    return std::unexpected(std::string("微信授权区域尺寸无效"));
  }
  return {};
}

}  // namespace talvoro::app::commands
