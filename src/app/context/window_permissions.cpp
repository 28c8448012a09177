/*
 * Builds the table that says which window labels may call which operation. Fixed rows supply the
 * grants without a URL list; opening URLs is then granted separately, with patterns from the
 * settings for the main and capsule windows and broad web patterns for the two cards. Labels and
 * URLs alike are parsed into glob patterns by one helper, so a single malformed text fails the
 * whole build and no partial table is returned.
 */
#include "app/context/window_permissions.hpp"

#include <fmt/format.h>

namespace talvoro::app::context {
namespace {

// Each operation in a row is granted to every window in it. The views do not own their text, so
// rows must be written from string literals or other text that outlives them.
struct Row {
  std::vector<std::string_view> operations;
  std::vector<std::string_view> windows;
};

// Filled during static initialisation, so the table must not be built from another file's static
// initialiser, which could run first.
const std::vector<std::string_view> kMainAndCapsule{"main", "capsule"};

// Rows of operations granted without a URL scope.
std::vector<Row> unscoped_rows() {
  // An operation stands in one row only, so its full window list can be read in one place. For
  // example, `window|maximize` goes to agent-card but not to main, and `window|close` only to
  // labels such as `code-review-window-7`.
  return {
      {{"event|listen"}, {"main", "capsule", "agent-card", "result-card", "tray-popup", "code-review-window-*"}},
      {{"event|unlisten"}, {"main", "capsule", "code-review-window-*"}},
      {{"event|emit"}, {"main", "capsule", "agent-card", "result-card"}},
      {{"event|emit_to"}, kMainAndCapsule},
      {{"window|show", "window|hide", "window|set_position", "window|set_size", "window|current_monitor"},
       {"main", "capsule", "agent-card", "result-card"}},
      {{"window|is_maximized"}, {"main", "capsule", "agent-card"}},
      {{"window|maximize", "window|minimize", "window|unmaximize", "window|unminimize", "window|toggle_maximize",
        "window|set_focus", "window|start_dragging"},
       {"agent-card"}},
      {{"window|set_ignore_cursor_events"}, kMainAndCapsule},
      {{"window|close"}, {"code-review-window-*"}},
      {{"window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
        "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized", "window|is_focused",
        "window|is_decorated", "window|is_resizable", "window|is_maximizable", "window|is_minimizable",
        "window|is_closable", "window|is_visible", "window|is_enabled", "window|is_always_on_top", "window|title",
        "window|theme", "window|primary_monitor", "window|monitor_from_point", "window|available_monitors",
        "window|cursor_position", "window|activity_name", "window|scene_identifier",
        "window|internal_toggle_maximize"},
       kMainAndCapsule},
      {{"webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
        "webview|internal_toggle_devtools"},
       kMainAndCapsule},
      {{"app|name", "app|version", "app|identifier", "app|framework_version", "app|bundle_type",
        "app|supports_multiple_windows", "app|register_listener", "app|remove_listener"},
       kMainAndCapsule},
      {{"menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at", "menu|items",
        "menu|get", "menu|popup", "menu|create_default", "menu|set_as_app_menu", "menu|set_as_window_menu",
        "menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp", "menu|text", "menu|set_text",
        "menu|is_enabled", "menu|set_enabled", "menu|is_checked", "menu|set_checked", "menu|set_accelerator",
        "menu|set_icon"},
       kMainAndCapsule},
      {{"tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
        "tray|set_menu", "tray|set_tooltip", "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path",
        "tray|set_show_menu_on_left_click"},
       kMainAndCapsule},
      {{"image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size", "resources|close"},
       kMainAndCapsule},
      {{"path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
        "path|basename", "path|is_absolute"},
       kMainAndCapsule},
      {{"dialog|message", "dialog|open", "dialog|save"}, kMainAndCapsule},
      {{"process|exit", "process|restart"}, kMainAndCapsule},
      {{"updater|check", "updater|download", "updater|install", "updater|download_and_install"}, kMainAndCapsule},
  };
}

// Keeps the input order and stops at the first text that does not parse, naming it in the error.
// An empty input gives an empty list, which is how a grant without URL scope is formed.
std::expected<std::vector<framework::GlobPattern>, std::string> patterns(const std::vector<std::string>& texts) {
  std::vector<framework::GlobPattern> out;
  for (const auto& text : texts) {
    auto pattern = framework::GlobPattern::parse(text);
    if (!pattern) {
      return std::unexpected(fmt::format("pattern `{}`: {}", text, pattern.error()));
    }
    out.push_back(std::move(*pattern));
  }
  return out;
}

// Both lists are parsed before the table is touched, so a failed call adds nothing to it. If both
// fail, the label error is the one reported.
std::expected<void, std::string> grant(framework::PermissionTable& table, std::string_view operation,
                                       const std::vector<std::string>& windows,
                                       const std::vector<std::string>& urls = {}) {
  auto window_patterns = patterns(windows);
  auto url_patterns = patterns(urls);
  if (!window_patterns || !url_patterns) {
    return std::unexpected(window_patterns ? url_patterns.error() : window_patterns.error());
  }
  table.grant(std::string(operation), framework::PermissionGrant{std::move(*window_patterns), std::move(*url_patterns)});
  return {};
}

}  // namespace

std::expected<framework::PermissionTable, std::string> build_window_permissions(const ContextSettings& settings) {
  framework::PermissionTable table;
  for (const Row& row : unscoped_rows()) {
    // The pattern parser takes owned strings, so the labels are copied once per row and reused for
    // each of its operations.
    const std::vector<std::string> windows(row.windows.begin(), row.windows.end());
    for (std::string_view operation : row.operations) {
      if (auto done = grant(table, operation, windows); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  std::vector<std::string> main_sites;
  for (const auto& site : settings.product_sites) {
    main_sites.push_back(fmt::format("https://{}", site));
    main_sites.push_back(fmt::format("https://{}/*", site));
  }
  // The pattern is matched as text, so parameter order counts: an address with `state` ahead of
  // `appid`, or without the closing fragment, does not match.
  main_sites.push_back(fmt::format(
      "https://{}/connect/qrconnect?appid=*&redirect_uri=*&response_type=code&scope=snsapi_login&state=*"
      "#wechat_redirect",
      settings.wechat_auth_host));
  // Only the form with a slash after the host is added here, unlike the product sites above.
  main_sites.push_back(fmt::format("https://{}/*", settings.hosted_backend_host));
  if (auto done = grant(table, "opener|open_url", {"main", "capsule"}, main_sites); !done) {
    return std::unexpected(done.error());
  }
  // This stays a separate grant because a grant pairs all its windows with all its URLs. Merging
  // it with the one above would give main and capsule these broad patterns too.
  if (auto done = grant(table, "opener|open_url", {"agent-card", "result-card"}, {"http://*", "https://*"}); !done) {
    return std::unexpected(done.error());
  }
  return table;
}

}  // namespace talvoro::app::context
