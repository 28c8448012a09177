#include "core/inject_context_cache/sensitive_window.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

constexpr std::array<std::string_view, 12> kExactIdentities = {
    "todesk.exe",   "keepass.exe",   "anydesk.exe",   "lastpass.exe",  "dashlane.exe",  "roboform.exe",
    "1password.exe", "bitwarden.exe", "keepassxc.exe", "wireguard.exe", "teamviewer.exe", "openvpn-gui.exe"};

constexpr std::array<std::string_view, 17> kIdentityNeedles = {
    "1password", "onepassword", "password", "密码",     "keychain", "钥匙串",     "bitwarden", "keepass", "lastpass",
    "dashlane",  "roboform",    "openvpn",  "tunnelblick", "wireguard", "teamviewer", "anydesk", "todesk"};

constexpr std::array<std::string_view, 16> kTitleWords = {"password", "密码",     "登录",    "login",     "sign in", "注册",
                                                          "register", "verify",   "验证码",  "otp",       "两步验证", "2fa",
                                                          "private",  "incognito", "无痕",   "隐私"};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ASCII needle counts only at a word start, so that "mypassword" does not match but "my-password"
// does; what follows it does not matter. A needle in another script matches anywhere.
bool identity_contains(std::string_view identity, std::string_view needle) {
  const bool ascii_needle = static_cast<unsigned char>(needle.front()) < 0x80;
  for (std::size_t at = identity.find(needle); at != std::string_view::npos; at = identity.find(needle, at + 1)) {
    if (!ascii_needle || at == 0 || !is_ascii_alnum(identity[at - 1])) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_sensitive_window(std::string_view identity, std::string_view window_title) {
  if (std::ranges::find(kExactIdentities, identity) != kExactIdentities.end()) {
    return true;
  }
  if (std::ranges::any_of(kIdentityNeedles, [&](std::string_view needle) { return identity_contains(identity, needle); })) {
    return true;
  }
  const std::string title = common::unicode::to_lower(window_title);
  return std::ranges::any_of(kTitleWords,
                             [&](std::string_view word) { return title.find(word) != std::string::npos; });
}

bool is_sensitive_focus(const FocusSnapshot& focus) {
  return is_sensitive_window(common::unicode::to_lower(common::utf8::trim(focus.app_name)),
                             common::utf8::trim(focus.window_title));
}

}  // namespace talvoro::core
