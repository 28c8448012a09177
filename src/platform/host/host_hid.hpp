#pragma once

// The HID manager of the desktop model: managers that match input values by usage page and usage,
// deliver them to a callback on the run loop they are scheduled on, and list the devices for
// diagnostics. Tests add devices, script input values and make creation or opening fail.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host/host_run_loop.hpp"

namespace talvoro::platform {

using HostIoReturn = std::int32_t;
inline constexpr HostIoReturn kHostIoReturnSuccess = 0;
inline constexpr HostIoReturn kHostIoReturnNotPermitted = static_cast<HostIoReturn>(0xE00002E2);

// The input-monitoring answer for listening to input events.
enum class HostHidAccess : std::uint8_t { Granted = 0, Denied = 1, Unknown = 2 };

struct HostHidElement {
  std::int64_t usage_page = 0;
  std::int64_t usage = 0;
};

using HostHidProperty = std::variant<std::string, std::int64_t, bool>;

struct HostHidDevice {
  std::map<std::string, HostHidProperty, std::less<>> properties;  // "Product", "VendorID", ...
  std::vector<std::pair<std::int64_t, std::int64_t>> conforms_to;  // (usage page, usage)
  std::vector<HostHidElement> elements;
};

// One input-value matching dictionary: a usage page, and a usage unless the whole page matches.
struct HostHidMatch {
  std::int64_t usage_page = 0;
  std::optional<std::int64_t> usage{};
};

using HostHidValueCallback = std::function<void(const HostHidElement&, std::int64_t value)>;

struct HostHidManagerRef {
  std::uint64_t id = 0;
};

class HostHid {
 public:
  // --- what the code asks ---
  std::optional<HostHidManagerRef> create();
  void set_device_matching_all(const HostHidManagerRef& manager);
  void set_input_value_matching(const HostHidManagerRef& manager, std::vector<HostHidMatch> matches);
  void register_input_value_callback(const HostHidManagerRef& manager, HostHidValueCallback callback);
  void schedule(const HostHidManagerRef& manager, HostRunLoop& run_loop);
  HostIoReturn open(const HostHidManagerRef& manager);
  // The devices the manager matches; none when there are none.
  std::optional<std::vector<HostHidDevice>> copy_devices(const HostHidManagerRef& manager) const;
  HostHidAccess check_listen_access() const;
  // Asks for input-monitoring access: the system prompts while the answer is still unknown. Returns
  // whether access is granted now (the user answers later).
  bool request_listen_access();

  // --- what tests set and read ---
  void fail_creates(std::size_t count);
  void set_open_result(HostIoReturn result);
  void set_listen_access(HostHidAccess access);
  std::size_t listen_access_prompts() const;
  void add_device(HostHidDevice device);
  // A device reports an input value: every open, scheduled manager whose matching covers it gets it on
  // its run loop.
  void input_value(std::int64_t usage_page, std::int64_t usage, std::int64_t value);
  std::size_t managers_created() const;
  std::size_t managers_open() const;

 private:
  struct Manager {
    std::uint64_t id = 0;
    bool all_devices = false;
    std::vector<HostHidMatch> matches{};
    std::shared_ptr<HostHidValueCallback> callback{};
    HostRunLoop* run_loop = nullptr;
    bool open = false;
  };
  Manager* find_locked(const HostHidManagerRef& manager);

  std::size_t listen_access_prompts_ = 0;
  mutable std::mutex mutex_;
  std::vector<Manager> managers_;
  std::vector<HostHidDevice> devices_;
  std::uint64_t next_id_ = 1;
  std::size_t failing_creates_ = 0;
  HostIoReturn open_result_ = kHostIoReturnSuccess;
  HostHidAccess access_ = HostHidAccess::Granted;
};

}  // namespace talvoro::platform
