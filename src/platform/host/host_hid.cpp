/*
 * Models the HID manager: managers are created, configured and opened through small id handles,
 * and scripted input values are handed to the callbacks of those that want them. A manager
 * receives values only once it has matches, a callback and a run loop and has been opened
 * successfully; the setters may come in any order and ignore an unknown handle. One mutex guards
 * the managers, the devices, the access answer and the scripted failures, while callbacks are
 * passed to the manager's run loop.
 */
#include "platform/host/host_hid.hpp"

#include <algorithm>
#include <memory>

namespace talvoro::platform {

HostHid::Manager* HostHid::find_locked(const HostHidManagerRef& manager) {
  const auto found = std::ranges::find(managers_, manager.id, &Manager::id);
  return found == managers_.end() ? nullptr : &*found;
}

std::optional<HostHidManagerRef> HostHid::create() {
  std::lock_guard lock(mutex_);
  // A scripted failure uses up one count but no id: after `fail_creates(2)` two calls return none
  // and the third makes a manager.
  if (failing_creates_ > 0) {
    --failing_creates_;
    return std::nullopt;
  }
  managers_.push_back(Manager{.id = next_id_});
  return HostHidManagerRef{next_id_++};
}

void HostHid::set_device_matching_all(const HostHidManagerRef& manager) {
  std::lock_guard lock(mutex_);
  if (Manager* found = find_locked(manager)) {
    found->all_devices = true;
  }
}

void HostHid::set_input_value_matching(const HostHidManagerRef& manager, std::vector<HostHidMatch> matches) {
  std::lock_guard lock(mutex_);
  if (Manager* found = find_locked(manager)) {
    found->matches = std::move(matches);
  }
}

void HostHid::register_input_value_callback(const HostHidManagerRef& manager, HostHidValueCallback callback) {
  std::lock_guard lock(mutex_);
  if (Manager* found = find_locked(manager)) {
    found->callback = std::make_shared<HostHidValueCallback>(std::move(callback));
  }
}

void HostHid::schedule(const HostHidManagerRef& manager, HostRunLoop& run_loop) {
  std::lock_guard lock(mutex_);
  if (Manager* found = find_locked(manager)) {
    found->run_loop = &run_loop;
  }
}

HostIoReturn HostHid::open(const HostHidManagerRef& manager) {
  std::lock_guard lock(mutex_);
  Manager* found = find_locked(manager);
  if (found == nullptr) {
    return kHostIoReturnNotPermitted;
  }
  // A failed open also marks a manager closed that was open before, so it stops receiving values.
  found->open = open_result_ == kHostIoReturnSuccess;
  return open_result_;
}

std::optional<std::vector<HostHidDevice>> HostHid::copy_devices(const HostHidManagerRef& manager) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(managers_, manager.id, &Manager::id);
  // No devices gives none rather than an empty list, as does a manager that was not set to match
  // all devices.
  if (found == managers_.end() || !found->all_devices || devices_.empty()) {
    return std::nullopt;
  }
  return devices_;
}

HostHidAccess HostHid::check_listen_access() const {
  std::lock_guard lock(mutex_);
  return access_;
}

bool HostHid::request_listen_access() {
  std::lock_guard lock(mutex_);
  // Asking does not change the answer, so each request while it is unknown counts another prompt
  // and returns false, until `set_listen_access` sets one.
  if (access_ == HostHidAccess::Unknown) {
    ++listen_access_prompts_;
  }
  return access_ == HostHidAccess::Granted;
}

std::size_t HostHid::listen_access_prompts() const {
  std::lock_guard lock(mutex_);
  return listen_access_prompts_;
}

void HostHid::fail_creates(std::size_t count) {
  std::lock_guard lock(mutex_);
  failing_creates_ = count;
}

void HostHid::set_open_result(HostIoReturn result) {
  std::lock_guard lock(mutex_);
  open_result_ = result;
}

void HostHid::set_listen_access(HostHidAccess access) {
  std::lock_guard lock(mutex_);
  access_ = access;
}

void HostHid::add_device(HostHidDevice device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void HostHid::input_value(std::int64_t usage_page, std::int64_t usage, std::int64_t value) {
  std::lock_guard lock(mutex_);
  const HostHidElement element{usage_page, usage};
  for (const Manager& manager : managers_) {
    // A match without a usage takes its whole page: page 7 alone accepts usages 4 and 5, while
    // page 7 with usage 4 accepts only 4. An empty match list accepts nothing.
    const bool matches = std::ranges::any_of(manager.matches, [&](const HostHidMatch& match) {
      return match.usage_page == usage_page && (!match.usage || *match.usage == usage);
    });
    if (!manager.open || !manager.callback || manager.run_loop == nullptr || !matches) {
      continue;
    }
    // The work holds its own share of the callback, so registering another one later does not
    // affect values already queued.
    manager.run_loop->perform([callback = manager.callback, element, value] { (*callback)(element, value); });
  }
}

std::size_t HostHid::managers_created() const {
  std::lock_guard lock(mutex_);
  return managers_.size();
}

std::size_t HostHid::managers_open() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(managers_, [](const Manager& m) { return m.open; }));
}

}  // namespace talvoro::platform
