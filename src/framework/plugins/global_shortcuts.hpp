#pragma once

// The one registry of global shortcuts ("CommandOrControl+Shift+K"): registered at run time with a
// handler, which runs on the main thread when the desktop reports the shortcut pressed or released.

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace talvoro::framework {

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts final : public Plugin {
 public:
  using Handler = std::function<void(const AppHandle& app, const std::string& shortcut, ShortcutState state)>;

  std::string_view name() const override { return "global-shortcut"; }

  // Fails for a text that is no shortcut ("invalid shortcut `{}`") and for one already registered
  // ("HotKey already registered: {}").
  std::expected<void, std::string> register_shortcut(const std::string& shortcut, Handler handler);
  std::expected<void, std::string> unregister(const std::string& shortcut);
  void unregister_all();
  bool is_registered(const std::string& shortcut) const;
  std::vector<std::string> registered() const;

  // The desktop reports the shortcut; its handler runs on the main thread. Fails when it is not registered.
  std::expected<void, std::string> report(const AppHandle& app, const std::string& shortcut, ShortcutState state);

  // Modifiers and one key joined by "+", each part non-empty; the key is no modifier.
  static bool is_valid_shortcut(std::string_view shortcut);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace talvoro::framework
