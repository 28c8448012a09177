#include "platform/macos/permissions/permissions.hpp"

#include <atomic>
#include <cstdint>

#include "common/log.hpp"

namespace talvoro::platform::macos::permissions {
namespace {

// 0: never written; 1: not granted; 2: granted.
std::atomic<std::uint8_t> input_monitoring_at_launch_cell{0};

}  // namespace

void request_microphone(HostDesktop& desktop) {
  if (!desktop.microphone_authorization_status()) {
    common::log::write("[perm] AVCaptureDevice 类不可用，跳过麦克风授权请求");
    return;
  }
  desktop.request_microphone_access();
}

bool prompt_accessibility(HostDesktop& desktop) { return desktop.ax_is_trusted_with_prompt(); }

std::optional<bool> input_monitoring_at_launch() {
  const std::uint8_t value = input_monitoring_at_launch_cell.load(std::memory_order_acquire);
  if (value == 0) {
    return std::nullopt;
  }
  return value == 2;
}

bool record_input_monitoring_at_launch(bool granted) {
  std::uint8_t expected = 0;
  const std::uint8_t wanted = granted ? 2 : 1;
  if (input_monitoring_at_launch_cell.compare_exchange_strong(expected, wanted, std::memory_order_acq_rel)) {
    return granted;
  }
  return expected == 2;
}

}  // namespace talvoro::platform::macos::permissions
