/*
 * Reads which application is in front and switches it, treating a switch as done only once the
 * system reports the new frontmost application. Each activation is a request followed by polling
 * through the shared poll helper, and activate_app works through three such routes until one is
 * confirmed. Nothing is cached, so every check asks the desktop again.
 */
#include "platform/macos/focus/mac_focus.hpp"

#include "common/log.hpp"

namespace talvoro::platform {
namespace {

constexpr std::string_view kUnknown = "unknown";
constexpr std::uint64_t kNoOptions = 0;

}  // namespace

// An application without a bundle identifier or name gets "unknown" in that field. activate_app
// refuses that word as an identity, so such a snapshot cannot be restored.
core::FocusSnapshot MacFocus::capture_frontmost() {
  const auto front = desktop_.frontmost_application();
  if (!front) {
    return core::FocusSnapshot::default_snapshot();
  }
  // Only logged: the snapshot is filled in as for any other application.
  if (front->pid == desktop_.self_pid()) {
    common::log::write("[focus] capture: 前台为本 app（自捕获，诚实返回）");
  }
  core::FocusSnapshot snapshot;
  snapshot.app_executable = front->bundle_id.value_or(std::string(kUnknown));
  snapshot.app_name = front->name.value_or(std::string(kUnknown));
  return snapshot;
}

// False when nothing is in front or the frontmost application has no bundle identifier.
bool MacFocus::frontmost_matches(std::string_view bundle_id) {
  const auto front = desktop_.frontmost_application();
  return front && front->bundle_id && *front->bundle_id == bundle_id;
}

bool MacFocus::frontmost_self() {
  const auto front = desktop_.frontmost_application();
  return front && front->pid == desktop_.self_pid();
}

// The sleep comes before the check, so even an immediate switch costs one interval. Four polls
// wait at most 200 ms, and a count of zero returns false at once.
template <typename Check>
bool MacFocus::poll(int polls, Check check) {
  for (int i = 0; i < polls; ++i) {
    desktop_.sleep_for(kPollInterval);
    if (check()) {
      return true;
    }
  }
  return false;
}

bool MacFocus::poll_frontmost(std::string_view bundle_id) {
  return poll(kFrontmostPolls, [&] { return frontmost_matches(bundle_id); });
}

// A refused request skips its polling and moves straight to the next route. With every request
// accepted but none confirmed, the waits add up to 200 + 200 + 200 + 300 = 900 ms.
bool MacFocus::activate_app(const core::FocusSnapshot& target) {
  const std::string& bundle_id = target.app_executable;
  if (bundle_id.empty() || bundle_id == kUnknown) {
    common::log::write("[focus] restore_foreground: 目标无 bundle id，跳过");
    return false;
  }
  if (frontmost_matches(bundle_id)) {
    return true;
  }
  const auto running = desktop_.running_applications(bundle_id);
  if (running.empty()) {
    common::log::write("[focus] restore_foreground: 目标 app 未在运行");
    return false;
  }
  // With several running instances the first is the one activated, but the check compares bundle
  // identifiers, so another instance coming to the front also counts as success.
  const HostPid pid = running.front();
  const auto target_in_front = [&] { return frontmost_matches(bundle_id); };

  // An accepted request does not prove the switch happened, so the frontmost application is polled
  // as well.
  if (desktop_.activate(pid, kNoOptions) && poll(kActivationPolls, target_in_front)) {
    common::log::write("[focus] restore_foreground: 目标 app 已回前台（直接激活）");
    return true;
  }
  if (desktop_.activate_from(pid, desktop_.self_pid(), kNoOptions) && poll(kActivationPolls, target_in_front)) {
    common::log::write("[focus] restore_foreground: 目标 app 已回前台（from-app 激活）");
    return true;
  }
  // Two steps: this program comes to the front first, then hands the activation over to the target.
  if (desktop_.activate(desktop_.self_pid(), kNoOptions) && poll(kActivationPolls, [&] { return frontmost_self(); }) &&
      desktop_.activate(pid, kNoOptions) && poll_frontmost(bundle_id)) {
    common::log::write("[focus] restore_foreground: 目标 app 已回前台（两步自激活→让渡）");
    return true;
  }
  common::log::write("[focus] restore_foreground: 激活被系统拒绝或未确认（超时）");
  return false;
}

// Returns at once when already in front, otherwise waits up to 6 polls of 50 ms, or 300 ms.
bool MacFocus::activate_self() {
  if (frontmost_self()) {
    return true;
  }
  if (desktop_.activate(desktop_.self_pid(), kNoOptions) && poll(kFrontmostPolls, [&] { return frontmost_self(); })) {
    common::log::write("[focus] activate_self: 本 app 已前台（agent 卡可拿键盘）");
    return true;
  }
  common::log::write("[focus] activate_self: 自激活被系统拒绝或未确认（卡按键退回点击激活）");
  return false;
}

void MacFocus::deactivate_job() {
  // The thread test comes first, so off the main thread the desktop is not even asked for its
  // frontmost application.
  if (!desktop_.on_main_thread() || !frontmost_self()) {
    return;
  }
  desktop_.deactivate_self();
  common::log::write("[focus] deactivate: agent 卡已藏且本 app 为前台 → 让渡激活");
}

}  // namespace talvoro::platform
