/*
 * Filters links down to authorisation callbacks and emits those to the pages. Links from the
 * plugin are parsed and written back first, while arguments of a second launch are tested as they
 * came; both then go through emit_auth_deep_link_if_match, so one check decides for both paths.
 */
#include "app/bootstrap/deep_links.hpp"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/tray_popup/restore_main_window.hpp"
#include "common/log.hpp"
#include "framework/plugins/deep_link.hpp"

namespace talvoro::app::bootstrap {
namespace {

constexpr std::string_view kAuthCallbackPrefix = "talvoro://auth-callback";
constexpr std::size_t kMaxLinkBytes = 8192;

// The link as the URL parser writes it back; none when it is no URL.
std::optional<std::string> parsed_link(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return std::nullopt;
  }
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  return std::string(url.buffer());
}

}  // namespace

bool is_auth_callback_deep_link(std::string_view url) {
  if (url.size() < kAuthCallbackPrefix.size() || url.size() > kMaxLinkBytes || !url.starts_with(kAuthCallbackPrefix)) {
    return false;
  }
  // What follows the prefix decides: "?code=1" and "/?code=1" pass, while "s" (from
  // "auth-callbacks") and "/x" fail, so a longer host or a further path is refused.
  const std::string_view tail = url.substr(kAuthCallbackPrefix.size());
  if (tail.empty() || tail == "/") {
    return true;
  }
  if (tail.starts_with('?') || tail.starts_with("/?")) {
    return tail.find('#') == std::string_view::npos;
  }
  return false;
}

void emit_auth_deep_link_if_match(const framework::AppHandle& app, std::string_view url) {
  if (!is_auth_callback_deep_link(url)) {
    return;
  }
  // Logs the arrival alone; keep the link out of this line.
  common::log::write("[deep-link] 收到 OAuth 回跳（payload 不记录）");
  (void)app.emit("auth-deep-link", std::string(url));
}

void listen_for_deep_links(const framework::AppHandle& app) {
  const auto plugin = app.plugin<framework::DeepLinks>();
  if (!plugin) {
    return;
  }
  plugin->on_open_url([](const framework::AppHandle& opened_in, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
      if (const auto link = parsed_link(url)) {
        emit_auth_deep_link_if_match(opened_in, *link);
      }
    }
  });
}

void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  // Arguments that are no callback link are passed over silently, and the window is restored below
  // whether or not one matched.
  for (const auto& argument : args) {
    emit_auth_deep_link_if_match(app, argument);
  }
  common::log::write("[single-instance] 第二实例尝试启动已拦截，唤起本实例主窗");
  if (auto restored = tray_popup::restore_main_window(app); !restored) {
    common::log::write("[single-instance] 恢复主窗口失败: {}", restored.error());
  }
}

}  // namespace talvoro::app::bootstrap
