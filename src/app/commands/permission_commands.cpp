/*
 * Reports and requests the macOS permissions the application needs, and reads or switches its
 * login item. Permission checks, prompts and login item calls run as jobs on the blocking pool,
 * while a settings pane is opened from the command's own coroutine. The permission commands first
 * fetch the shared desktop and fail if none is managed; the login item commands do without it. The
 * page gets permission states as words from the check, and as a plain boolean from a request.
 */
#include "app/commands/permission_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/context/app_identity.hpp"
#include "app/commands/registered_service.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "framework/plugins/opener.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/macos/autostart/autostart.hpp"
#include "platform/macos/focus/mac_focus.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/permissions/input_monitoring_at_launch.hpp"
#include "platform/macos/permissions/permissions.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using platform::HostDesktop;
namespace autostart = platform::macos::autostart;
namespace permissions = platform::macos::permissions;

constexpr std::int64_t kMicrophoneAuthorised = 3;

struct PermissionKind {
  std::string_view kind;
  std::string_view privacy_pane;
};

// The kinds a request accepts. granted_now and prompt_for compare against the same words, and each
// lets its last branch take whatever is left: a kind added only here would be read as input
// monitoring and prompted for as the microphone.
constexpr std::array<PermissionKind, 3> kKinds{{
    {"accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
    {"microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
    {"input_monitoring", "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"},
}};

// Answers shared ownership, which the jobs capture, so the desktop stays alive until a job is done
// with it.
std::expected<std::shared_ptr<HostDesktop>, std::string> desktop_of(const CommandCall& call) {
  if (auto desktop = call.app().try_state<HostDesktop>()) {
    return desktop;
  }
  return std::unexpected(state_not_managed("desktop", call.name()));
}

// The capture-device class's answer; without the class it counts as not determined.
std::int64_t microphone_status(HostDesktop& desktop) {
  const auto status = desktop.microphone_authorization_status();
  if (!status) {
    common::log::write("[perm] AVCaptureDevice 类不可用，麦克风状态按未决定处理");
    return 0;
  }
  return *status;
}

// 0 gives "undetermined" and 3 gives "granted"; any other status, 2 for example, gives "denied".
std::string_view microphone_word(std::int64_t status) {
  if (status == 0) {
    return "undetermined";
  }
  return status == kMicrophoneAuthorised ? "granted" : "denied";
}

std::string_view input_monitoring_word(platform::HostHidAccess access) {
  switch (access) {
    case platform::HostHidAccess::Granted: return "granted";
    case platform::HostHidAccess::Unknown: return "undetermined";
    default: return "denied";
  }
}

// Reads the state without prompting. The final return serves "input_monitoring" and relies on the
// kind having been checked against kKinds.
bool granted_now(HostDesktop& desktop, std::string_view kind) {
  if (kind == "accessibility") {
    return desktop.ax_is_trusted();
  }
  if (kind == "microphone") {
    return microphone_status(desktop) == kMicrophoneAuthorised;
  }
  return desktop.hid().check_listen_access() == platform::HostHidAccess::Granted;
}

// Brings this application to the front so that the system's prompt shows above it, then prompts.
bool prompt_for(HostDesktop& desktop, std::string_view kind) {
  (void)platform::MacFocus(desktop).activate_self();
  if (kind == "input_monitoring") {
    return desktop.hid().request_listen_access();
  }
  if (kind == "accessibility") {
    return permissions::prompt_accessibility(desktop);
  }
  // The status is read back once, straight after the request, so a prompt still unanswered at that
  // moment counts as not granted.
  permissions::request_microphone(desktop);
  return microphone_status(desktop) == kMicrophoneAuthorised;
}

// A pane that cannot be opened is only logged; the request still goes on to answer the
// permission's state.
void open_privacy_pane(const framework::AppHandle& app, std::string_view url) {
  const auto opener = app.plugin<framework::Opener>();
  auto opened = opener ? opener->open_url(app, std::string(url))
                       : std::expected<void, std::string>(std::unexpected(std::string("the opener is not available")));
  if (!opened) {
    common::log::write("[perm] 打开系统设置面板失败: {}", opened.error());
  }
}

autostart::LoginItem main_login_item() { return autostart::LoginItem::main_app_service(context::kBundleIdentifier); }

}  // namespace

// True in two cases, both with access granted now: it was not granted at launch, or accessibility
// is there and the keyboard trigger still does not run. For example, (true, true, true, false)
// gives true, but (true, true, false, false) gives false, and without access now the answer is
// false whatever the rest.
bool input_monitoring_needs_restart(bool granted_now, bool granted_at_launch, bool accessibility,
                                    bool keyboard_trigger_running) {
  return granted_now && (!granted_at_launch || (accessibility && !keyboard_trigger_running));
}

boost::asio::awaitable<framework::PageReplyValue> check_macos_permissions(CommandCall call) {
  auto desktop = desktop_of(call);
  if (!desktop) {
    co_return std::unexpected(std::move(desktop.error()));
  }
  // Named before it is awaited, for the g++ 12 reason given for lane jobs; the other jobs here
  // follow the same form.
  auto check = [desktop = std::move(*desktop)] {
    const platform::HostHidAccess input_monitoring = desktop->hid().check_listen_access();
    const bool monitoring_now = input_monitoring == platform::HostHidAccess::Granted;
    const bool accessibility = desktop->ax_is_trusted();
    const std::int64_t microphone = microphone_status(*desktop);
    // Written by the setup hook; a page that asks before it ran records the answer of now.
    permissions::record_input_monitoring_at_launch(monitoring_now);
    // Read after the record above. If that call made the record, this equals `monitoring_now`, and
    // only a keyboard trigger that is not running can still ask for a restart.
    const bool at_launch = permissions::input_monitoring_at_launch();
    Json status = Json::object();
    status["accessibility"] = accessibility;
    status["input_monitoring"] = input_monitoring_word(input_monitoring);
    status["microphone"] = microphone_word(microphone);
    status["input_monitoring_needs_restart"] = input_monitoring_needs_restart(
        monitoring_now, at_launch, accessibility, platform::keyboard_trigger_running());
    return status;
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(check), "check_macos_permissions 失败");
}

boost::asio::awaitable<framework::PageReplyValue> request_macos_permission(CommandCall call) {
  const std::string kind = call.text("kind");
  // Unknown kinds are refused before anything is opened or prompted, which is what lets the
  // helpers above leave their last branch unchecked.
  const auto known = std::ranges::find(kKinds, kind, &PermissionKind::kind);
  if (known == kKinds.end()) {
    co_return std::unexpected(fmt::format("未知权限种类: {}", kind));
  }
  auto desktop = desktop_of(call);
  if (!desktop) {
    co_return std::unexpected(std::move(desktop.error()));
  }
  // Opens the settings pane instead of prompting. The answer is the state read right afterwards,
  // so a switch the user flips later is not in it and the page has to ask again.
  if (call.boolean("openPane")) {
    open_privacy_pane(call.app(), known->privacy_pane);
    auto read = [desktop = std::move(*desktop), kind] { return Json(granted_now(*desktop, kind)); };
    co_return co_await run_blocking_job(call.blocking_pool(), std::move(read), "request_macos_permission 失败");
  }
  auto prompt = [desktop = std::move(*desktop), kind] {
    const bool granted = prompt_for(*desktop, kind);
    // `open_pane` is a fixed false because the other case has already returned.
    common::log::write("[perm] 授权请求: kind={} open_pane={} granted_now={}", kind, false, granted);
    return Json(granted);
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(prompt), "request_macos_permission 失败");
}

boost::asio::awaitable<framework::PageReplyValue> set_autostart_enabled(CommandCall call) {
  auto change = [enabled = call.boolean("enabled")] {
    const autostart::LoginItem item = main_login_item();
    return null_reply(enabled ? autostart::enable(item) : autostart::disable(item));
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(change), "set_autostart_enabled 失败");
}

boost::asio::awaitable<framework::PageReplyValue> get_autostart_enabled(CommandCall call) {
  // Any status other than kEnabled reads as false, so the page cannot tell a login item that is
  // off from one in some other state.
  auto read = [] { return Json(autostart::status(main_login_item()) == autostart::kEnabled); };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(read), "get_autostart_enabled 失败");
}

}  // namespace talvoro::app::commands
