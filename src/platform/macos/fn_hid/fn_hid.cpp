/*
 * Sets up HID managers that watch the top-case and consumer usage pages and turns their values
 * into callbacks or log lines. The listener goes through create, match, register, schedule and
 * open, after which each value runs through fn_value_trampoline into the callbacks of a shared
 * context. The diagnostic setup takes the same path with its own manager and spike_value_callback,
 * then lists the devices once. Apart from the time kept in SpikeContext, nothing here holds state
 * between values.
 */
#include "platform/macos/fn_hid/fn_hid.hpp"

#include <algorithm>
#include <vector>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::platform::fn_hid {
namespace {

constexpr std::size_t kPropertyBufferBytes = 256;
// Bounds the length of one device's log line. Further distinct usages are left out of the list
// without a mark.
constexpr std::size_t kMaxTopCaseUsagesListed = 12;

// The width of 4 counts the 0x prefix, so usages 3 and 16 give "[0x03, 0x10]". An empty list gives
// "[]".
std::string usages_text(const std::vector<std::int64_t>& usages) {
  std::string out = "[";
  for (std::size_t i = 0; i < usages.size(); ++i) {
    out += fmt::format("{}{:#04x}", i == 0 ? "" : ", ", usages[i]);
  }
  return out + "]";
}

// Logs one device line when the device carries something of interest; true when it did.
bool log_device(const HostHidDevice& device) {
  // Page 1 with usage 6 is the HID standard's pair for a keyboard on the generic desktop page.
  const bool keyboard = std::ranges::find(device.conforms_to, std::pair<std::int64_t, std::int64_t>{1, 6}) !=
                        device.conforms_to.end();
  std::size_t consumer_elems = 0;
  std::vector<std::int64_t> topcase_usages;
  bool topcase_fn = false;
  for (const HostHidElement& element : device.elements) {
    if (element.usage_page == kConsumerPage) {
      ++consumer_elems;
    } else if (element.usage_page == kTopCasePage) {
      // Tested before the cap below, so an Fn element is still reported when twelve other usages
      // already fill the list.
      topcase_fn = topcase_fn || element.usage == kTopCaseFnUsage;
      if (topcase_usages.size() < kMaxTopCaseUsagesListed &&
          std::ranges::find(topcase_usages, element.usage) == topcase_usages.end()) {
        topcase_usages.push_back(element.usage);
      }
    }
  }
  // The false result also keeps the device out of the count that install_spike_diagnostics logs.
  if (!keyboard && consumer_elems == 0 && topcase_usages.empty()) {
    return false;
  }
  // A missing property still prints, as "?" for text and -1 for a number, so one incomplete device
  // does not cost its whole line.
  common::log::write(
      "[kbd_spike] hid device: product=\"{}\" vendor={:#06x} product_id={:#06x} transport={} keyboard={} "
      "topcase_fn={} topcase_usages={} consumer_elems={}",
      device_string_property(device, "Product").value_or("?"), device_number_property(device, "VendorID").value_or(-1),
      device_number_property(device, "ProductID").value_or(-1),
      device_string_property(device, "Transport").value_or("?"), keyboard, topcase_fn, usages_text(topcase_usages),
      consumer_elems);
  return true;
}

}  // namespace

// Without top_case_fn the usage is left as it was, so the match is given by the page alone.
HostHidMatch matching_dict(std::int64_t usage_page, bool top_case_fn) {
  HostHidMatch match{.usage_page = usage_page};
  if (top_case_fn) {
    match.usage = kTopCaseFnUsage;
  }
  return match;
}

bool install_fn_listener(HostHid& hid, HostRunLoop& run_loop, std::shared_ptr<const FnListenerContext> context) {
  const auto manager = hid.create();
  // Nothing has been matched or scheduled yet, so the caller can go on without the listener.
  if (!manager) {
    common::log::line("[macos_kbd_tap] ⚠ Fn HID 监听：IOHIDManagerCreate 失败 → Fn 绑定退回 flagsChanged 通路");
    return false;
  }
  hid.set_device_matching_all(*manager);
  hid.set_input_value_matching(*manager, {matching_dict(kTopCasePage, true), matching_dict(kConsumerPage, false)});
  // The callback owns a share of the context, so the raw pointer passed to the trampoline stays
  // valid for as long as the callback is kept.
  hid.register_input_value_callback(*manager, [context = std::move(context)](const HostHidElement& element,
                                                                             std::int64_t value) {
    fn_value_trampoline(context.get(), element, value);
  });
  // Matches and callback are set before the manager is scheduled and opened, so the first value
  // delivered already finds its handler.
  hid.schedule(*manager, run_loop);
  const HostIoReturn opened = hid.open(*manager);
  if (opened == kHostIoReturnSuccess) {
    common::log::line("[macos_kbd_tap] Fn HID 监听已装（TopCase Fn + Consumer 系统键，与 tap 同 runloop）");
    return true;
  }
  common::log::write(
      "[macos_kbd_tap] ⚠ Fn HID 监听：IOHIDManagerOpen 失败 IOReturn={:#010x}（多半输入监控未授权）→ Fn 绑定退回 "
      "flagsChanged 通路",
      static_cast<std::uint32_t>(opened));
  return false;
}

// Any nonzero value counts as a press. Page 0xFF, usage 3, value 1 calls fn_edge(true) and value 0
// calls fn_edge(false), while a consumer value of 0 calls nothing. Either callback may be empty,
// and its values are then dropped.
void fn_value_trampoline(const FnListenerContext* context, const HostHidElement& element, std::int64_t value) {
  if (context == nullptr) {
    return;
  }
  if (element.usage_page == kTopCasePage && element.usage == kTopCaseFnUsage) {
    if (context->fn_edge) {
      context->fn_edge(value != 0);
    }
  } else if (element.usage_page == kConsumerPage && value != 0 && context->system_key) {
    context->system_key();  // releases of system keys do not matter
  }
}

// Unlike the listener, this asks for the whole top-case page, so usages other than Fn are logged
// too.
void install_spike_diagnostics(HostHid& hid, HostRunLoop& run_loop, const common::Clock& clock) {
  const auto manager = hid.create();
  if (!manager) {
    common::log::line("[kbd_spike] IOHIDManagerCreate 失败 → HID 诊断不可用");
    return;
  }
  hid.set_device_matching_all(*manager);
  hid.set_input_value_matching(*manager, {matching_dict(kTopCasePage, false), matching_dict(kConsumerPage, false)});
  // The context is shared with the callback because it must outlive this function. It holds only a
  // pointer to the clock, so the clock has to live as long as the callback can run.
  auto context = std::make_shared<SpikeContext>(SpikeContext{&clock, std::nullopt});
  hid.register_input_value_callback(*manager, [context](const HostHidElement& element, std::int64_t value) {
    spike_value_callback(*context, element, value);
  });
  hid.schedule(*manager, run_loop);
  // A failed open is logged without returning, because the device listing below is still worth
  // trying.
  if (const HostIoReturn opened = hid.open(*manager); opened != kHostIoReturnSuccess) {
    common::log::write("[kbd_spike] IOHIDManagerOpen 失败 IOReturn={:#010x} → HID 值订阅不可用（设备枚举仍尝试）",
                       static_cast<std::uint32_t>(opened));
  }
  const auto devices = hid.copy_devices(*manager);
  if (!devices) {
    common::log::line("[kbd_spike] hid 设备枚举：CopyDevices 返回空");
    return;
  }
  // The count drives the logging: log_device writes its line as a side effect and returns whether
  // the device counts.
  const auto interesting = std::ranges::count_if(*devices, log_device);
  common::log::write("[kbd_spike] hid 诊断就绪：含感兴趣元素的设备 {} 台，订阅 page 0x00FF/0x0C 值事件", interesting);
}

void spike_value_callback(SpikeContext& context, const HostHidElement& element, std::int64_t value) {
  // Values from other pages leave last_value alone, so dt_ms measures the gap between two logged
  // values.
  if (element.usage_page != kTopCasePage && element.usage_page != kConsumerPage) {
    return;
  }
  // The first value has no predecessor and logs "-". Values at 1000 ms and 1040 ms log 40 for the
  // second.
  const auto now = context.clock->steady_now();
  const std::string dt =
      context.last_value
          ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - *context.last_value).count())
          : std::string("-");
  common::log::write("[kbd_spike] hid value page={:#06x} usage={:#06x} value={} dt_ms={}", element.usage_page,
                     element.usage, value, dt);
  // Stored only after dt is worked out, otherwise every gap would be zero.
  context.last_value = now;
}

// The length limit applies to the stored bytes, before sanitize runs. A number under this key
// gives none and is not converted to text.
std::optional<std::string> device_string_property(const HostHidDevice& device, std::string_view key) {
  const auto found = device.properties.find(key);
  if (found == device.properties.end()) {
    return std::nullopt;
  }
  const auto* text = std::get_if<std::string>(&found->second);
  // The buffer keeps a terminating zero, so 255 bytes is the longest text that fits.
  if (text == nullptr || text->size() >= kPropertyBufferBytes) {
    return std::nullopt;
  }
  return common::utf8::sanitize(*text);
}

std::optional<std::int64_t> device_number_property(const HostHidDevice& device, std::string_view key) {
  const auto found = device.properties.find(key);
  if (found == device.properties.end()) {
    return std::nullopt;
  }
  const auto* number = std::get_if<std::int64_t>(&found->second);
  return number ? std::optional<std::int64_t>(*number) : std::nullopt;
}

}  // namespace talvoro::platform::fn_hid
