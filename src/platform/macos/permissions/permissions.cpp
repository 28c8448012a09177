/*
 * Hands permission requests to the desktop; the microphone request goes out for whatever status is
 * reported, and is skipped only when there is none.
 */
#include "platform/macos/permissions/permissions.hpp"

#include "common/log.hpp"

namespace talvoro::platform::macos::permissions {
void request_microphone(HostDesktop& desktop) {
  if (!desktop.microphone_authorization_status()) {
    common::log::write("[perm] AVCaptureDevice 类不可用，跳过麦克风授权请求");
    return;
  }
  desktop.request_microphone_access();
}

bool prompt_accessibility(HostDesktop& desktop) { return desktop.ax_is_trusted_with_prompt(); }

}  // namespace talvoro::platform::macos::permissions
