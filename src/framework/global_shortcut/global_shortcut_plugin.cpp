/*
 * Keeps the registered shortcuts and calls their handlers on a thread of its own. `deliver` looks
 * up the registration and queues the event together with its handler; `run` takes events off in
 * order and calls each one outside the lock. One mutex guards all of the state, and one condition
 * variable serves both the delivery thread and those waiting for it to become idle.
 */
#include "framework/global_shortcut/global_shortcut_plugin.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace talvoro::framework {

// `thread_` is the last member declared, so the mutex, queue and flags that `run` uses exist
// before the thread starts.
GlobalShortcutPlugin::GlobalShortcutPlugin() : thread_([this] { run(); }) {}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::expected<void, std::string> GlobalShortcutPlugin::unregister_all() {
  std::lock_guard lock(mutex_);
  if (failing_unregisters_ > 0) {
    --failing_unregisters_;
    return std::unexpected(unregister_error_);
  }
  // Events already queued hold their own share of the handler and are still delivered after this.
  registrations_.clear();
  return {};
}

std::expected<void, std::string> GlobalShortcutPlugin::register_shortcuts(const std::vector<Shortcut>& shortcuts,
                                                                           ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (failing_registers_ > 0) {
    --failing_registers_;
    return std::unexpected(register_error_);
  }
  // Checks the whole list before adding anything, so a refusal leaves the registrations untouched.
  // A shortcut repeated within the list counts as taken too: for {A, B, A} the third entry is
  // found in front of itself.
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const bool taken = std::ranges::any_of(registrations_, [&](const auto& r) { return r.shortcut == shortcuts[i]; }) ||
                       std::find(shortcuts.begin(), shortcuts.begin() + static_cast<std::ptrdiff_t>(i),
                                 shortcuts[i]) != shortcuts.begin() + static_cast<std::ptrdiff_t>(i);
    if (taken) {
      return std::unexpected(fmt::format("shortcut {} is already registered", to_string(shortcuts[i])));
    }
  }
  auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
  for (const auto& shortcut : shortcuts) {
    registrations_.push_back(Registration{shortcut, shared});
  }
  return {};
}

std::vector<Shortcut> GlobalShortcutPlugin::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Shortcut> out;
  for (const auto& registration : registrations_) {
    out.push_back(registration.shortcut);
  }
  return out;
}

bool GlobalShortcutPlugin::deliver(const Shortcut& shortcut, ShortcutState state) {
  {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(registrations_, [&](const auto& r) { return r.shortcut == shortcut; });
    if (found == registrations_.end()) {
      return false;
    }
    queue_.push_back(Delivery{shortcut, state, found->handler});
  }
  changed_.notify_all();
  return true;
}

void GlobalShortcutPlugin::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void GlobalShortcutPlugin::fail_register(std::size_t count, std::string error) {
  std::lock_guard lock(mutex_);
  failing_registers_ = count;
  register_error_ = std::move(error);
}

void GlobalShortcutPlugin::fail_unregister(std::size_t count, std::string error) {
  std::lock_guard lock(mutex_);
  failing_unregisters_ = count;
  unregister_error_ = std::move(error);
}

void GlobalShortcutPlugin::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping comes before the queue, so events not yet started are dropped.
    if (stopping_) {
      return;
    }
    Delivery next = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Unlocked during the call, so a handler may register or deliver without deadlock; `busy_`
    // tells `wait_idle` that an event is still being handled.
    lock.unlock();
    (*next.handler)(next.shortcut, next.state);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace talvoro::framework
