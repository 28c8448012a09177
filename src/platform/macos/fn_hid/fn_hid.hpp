#pragma once

// The Fn key seen through the HID manager: the keyboard's top-case Fn usage (page 0xFF, usage 3) and
// the consumer page (system keys such as volume), delivered on the key tap's run loop. Fn edges go into
// the tap like modifier changes; a consumer key press while Fn is held cancels a pending Fn solo. When
// the manager cannot be opened (usually input monitoring not granted) the tap still sees Fn through
// modifier changes. The diagnostic mode adds a second manager that logs every value of both pages and
// lists the devices that carry them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "platform/host/host_hid.hpp"
#include "platform/host/host_run_loop.hpp"

namespace talvoro::platform::fn_hid {

inline constexpr std::int64_t kTopCasePage = 0xFF;
inline constexpr std::int64_t kTopCaseFnUsage = 3;
inline constexpr std::int64_t kConsumerPage = 0x0C;

// What the listener calls, on the tap's thread; lives as long as that thread.
struct FnListenerContext {
  std::function<void(bool pressed)> fn_edge;
  std::function<void()> system_key;
};

// One input-value matching dictionary: the page, with usage 3 when `top_case_fn`.
HostHidMatch matching_dict(std::int64_t usage_page, bool top_case_fn);

// Creates, matches, schedules on `run_loop` and opens the listener; false (logged) when it cannot.
bool install_fn_listener(HostHid& hid, HostRunLoop& run_loop, std::shared_ptr<const FnListenerContext> context);

// Routes one HID value: top-case Fn to the edge callback, a consumer-page press to the system-key one.
void fn_value_trampoline(const FnListenerContext* context, const HostHidElement& element, std::int64_t value);

// The diagnostic manager and device listing (all logged).
void install_spike_diagnostics(HostHid& hid, HostRunLoop& run_loop, const common::Clock& clock);

struct SpikeContext {
  const common::Clock* clock = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_value{};
};
void spike_value_callback(SpikeContext& context, const HostHidElement& element, std::int64_t value);

// A text property read the way a 256-byte buffer holds it: none when missing, not text or too long.
std::optional<std::string> device_string_property(const HostHidDevice& device, std::string_view key);
// A number property as a signed 64-bit integer; none when missing or not a number.
std::optional<std::int64_t> device_number_property(const HostHidDevice& device, std::string_view key);

}  // namespace talvoro::platform::fn_hid
