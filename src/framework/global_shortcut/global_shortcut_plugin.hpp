#pragma once

// The global-shortcut plugin: system-wide shortcuts registered with one handler, which the plugin calls
// with the shortcut and its state (pressed or released) on its own delivery thread, one event at a time.
// Here the system's key events are stood in for by `deliver`; tests make registrations fail with the
// failure knobs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/global_shortcut/shortcut.hpp"

namespace talvoro::framework {

enum class ShortcutState : std::uint8_t { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcutPlugin {
 public:
  GlobalShortcutPlugin();
  ~GlobalShortcutPlugin();
  GlobalShortcutPlugin(const GlobalShortcutPlugin&) = delete;
  GlobalShortcutPlugin& operator=(const GlobalShortcutPlugin&) = delete;

  std::expected<void, std::string> unregister_all();
  // All or nothing: a shortcut that is already registered fails the whole call.
  std::expected<void, std::string> register_shortcuts(const std::vector<Shortcut>& shortcuts, ShortcutHandler handler);
  std::vector<Shortcut> registered() const;

  // The system's key event for a shortcut: queued for the delivery thread; false when no handler holds it.
  bool deliver(const Shortcut& shortcut, ShortcutState state);
  // Waits until every queued event has been handled.
  void wait_idle();

  // --- failure knobs ---
  // The next `count` calls of `register_shortcuts` fail with `error`.
  void fail_register(std::size_t count, std::string error = "shortcut already taken by another application");
  void fail_unregister(std::size_t count, std::string error = "unregister refused");

 private:
  struct Registration {
    Shortcut shortcut;
    std::shared_ptr<ShortcutHandler> handler;
  };
  struct Delivery {
    Shortcut shortcut;
    ShortcutState state;
    std::shared_ptr<ShortcutHandler> handler;
  };

  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Registration> registrations_;
  std::deque<Delivery> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::size_t failing_registers_ = 0;
  std::string register_error_;
  std::size_t failing_unregisters_ = 0;
  std::string unregister_error_;
  std::thread thread_;
};

}  // namespace talvoro::framework
