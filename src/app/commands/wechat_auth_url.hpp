#pragma once

// What the sign-in window may show: a WeChat QR-connect authorisation request whose callback leads
// back to the product's own servers, and the rectangle of the main window's content it is placed over.

#include <expected>
#include <string>
#include <string_view>

namespace talvoro::app::commands {

struct WechatAuthHosts {
  std::string authorize_host;    // WeChat's QR-connect host
  std::string product_web_host;  // the product's web host; its sign-in host is "auth." and it
};

// The hosts this build was configured with.
WechatAuthHosts configured_wechat_auth_hosts();

// The normalised text of the authorisation address, or the first rule's failure text.
std::expected<std::string, std::string> validated_wechat_authorize_url(std::string_view text,
                                                                       const WechatAuthHosts& hosts);

struct AuthRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Finite, x and y not negative, 320 <= width <= 560, 300 <= height <= 560; else "微信授权区域尺寸无效".
std::expected<void, std::string> check_auth_rect(const AuthRect& rect);

}  // namespace talvoro::app::commands
