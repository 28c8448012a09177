#include "core/http_client/proxy_settings.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>

#include "common/ascii.hpp"
#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::http {
namespace {

std::optional<ProxyEndpoint> parse_proxy_address(std::string_view text) {
  std::string address(common::utf8::trim(text));
  if (address.find("://") == std::string::npos) {
    address.insert(0, "http://");
  }
  const auto parsed = boost::urls::parse_uri(address);
  if (!parsed || common::ascii::to_lower(parsed->scheme()) != "http" || parsed->host_address().empty()) {
    return std::nullopt;
  }
  ProxyEndpoint endpoint;
  endpoint.host = parsed->host_address();
  if (parsed->has_port() && !parsed->port().empty()) {
    endpoint.port = parsed->port_number();
    if (endpoint.port == 0) {
      return std::nullopt;
    }
  }
  if (parsed->has_userinfo()) {
    endpoint.authorization = "Basic " + common::base64_encode(fmt::format("{}:{}", parsed->user(), parsed->password()));
  }
  return endpoint;
}

bool host_in_block(std::string_view host, std::string_view block) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (error) {
    return false;
  }
  if (address.is_v4()) {
    const auto network = boost::asio::ip::make_network_v4(block, error);
    return !error && (address.to_v4().to_uint() & network.netmask().to_uint()) == network.network().to_uint();
  }
  const auto network = boost::asio::ip::make_network_v6(block, error);
  if (error) {
    return false;
  }
  const auto bytes = address.to_v6().to_bytes();
  const auto base = network.network().to_bytes();
  for (std::size_t bit = 0; bit < network.prefix_length(); ++bit) {
    const auto mask = static_cast<unsigned char>(0x80U >> (bit % 8));
    if ((bytes[bit / 8] & mask) != (base[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

bool rule_matches(std::string_view host, std::string_view rule) {
  if (rule.find('/') != std::string_view::npos) {
    return host_in_block(host, rule);
  }
  return host == rule || (host.size() > rule.size() && host.ends_with(rule) && host[host.size() - rule.size() - 1] == '.');
}

std::optional<std::string> first_non_blank(const common::EnvLookup& env, std::initializer_list<std::string_view> names,
                                           std::string_view* found = nullptr) {
  for (const auto name : names) {
    if (auto value = common::non_blank_env(env, name)) {
      if (found != nullptr) {
        *found = name;
      }
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProxySettings> ProxySettings::parse(std::string_view proxy, std::string_view no_proxy) {
  auto endpoint = parse_proxy_address(proxy);
  if (!endpoint) {
    return std::nullopt;
  }
  ProxySettings settings;
  settings.https_ = std::move(endpoint);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string rule = common::ascii::to_lower(common::utf8::trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (rule == "*") {
      settings.bypass_all_ = true;
    } else if (rule.starts_with('[') && rule.ends_with(']')) {
      settings.bypass_rules_.push_back(rule.substr(1, rule.size() - 2));
    } else if (!rule.empty()) {
      settings.bypass_rules_.push_back(rule.starts_with('.') ? rule.substr(1) : rule);
    }
  }
  return settings;
}

ProxySettings ProxySettings::from_environment(const common::EnvLookup& env) {
  std::string_view variable;
  const auto proxy = first_non_blank(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, &variable);
  if (!proxy) {
    return ProxySettings{};
  }
  const auto no_proxy = first_non_blank(env, {"no_proxy", "NO_PROXY"}).value_or("");
  if (auto settings = parse(*proxy, no_proxy)) {
    return std::move(*settings);
  }
  common::log::write("[http_client] 代理设置 {} 无法使用（仅支持 http:// 代理），直连", variable);
  return ProxySettings{};
}

const ProxyEndpoint* ProxySettings::https_proxy_for(std::string_view host) const {
  if (!https_ || bypasses(host)) {
    return nullptr;
  }
  return &*https_;
}

bool ProxySettings::bypasses(std::string_view host) const {
  if (bypass_all_) {
    return true;
  }
  std::string name = common::ascii::to_lower(host);
  if (name.starts_with('[') && name.ends_with(']')) {
    name = name.substr(1, name.size() - 2);
  }
  return std::ranges::any_of(bypass_rules_, [&](const std::string& rule) { return rule_matches(name, rule); });
}

}  // namespace talvoro::core::http
