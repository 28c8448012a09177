/*
 * Maps shortcut texts to handlers under one mutex and, when report() names a registered text, runs
 * its handler on the main thread. The text is the key exactly as written: "Ctrl+K" and "ctrl+k"
 * are two entries, although modifiers are recognised in either case.
 */
#include "framework/plugins/global_shortcuts.hpp"

#include <array>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::framework {
namespace {

bool is_modifier(std::string_view part) {
  static constexpr std::array<std::string_view, 13> kModifiers{
      "command", "cmd",  "commandorcontrol", "cmdorctrl", "control", "ctrl", "alt",
      "option",  "shift", "super",           "meta",      "altgr",   "cmdorcontrol"};
  const std::string lower = common::ascii::to_lower(part);
  return std::ranges::find(kModifiers, lower) != kModifiers.end();
}

}  // namespace

// Walks the parts between the "+" signs: those before the last must be modifiers, and the last
// must not be one. "Ctrl+Shift+K" passes, and so does "F5" alone; "Ctrl+" fails on its empty last
// part, "Ctrl+Shift" because it ends in a modifier, "K+Ctrl" on its first part.
bool GlobalShortcuts::is_valid_shortcut(std::string_view shortcut) {
  if (shortcut.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const auto plus = shortcut.find('+', start);
    // With no "+" left, npos as the length makes substr take the rest.
    const std::string_view part = shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (part.empty() || part.find(' ') != std::string_view::npos) {
      return false;
    }
    if (plus == std::string_view::npos) {
      return !is_modifier(part);
    }
    if (!is_modifier(part)) {
      return false;
    }
    start = plus + 1;
  }
}

std::expected<void, std::string> GlobalShortcuts::register_shortcut(const std::string& shortcut, Handler handler) {
  if (!is_valid_shortcut(shortcut)) {
    return std::unexpected(fmt::format("invalid shortcut `{}`", shortcut));
  }
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry as it is, so the first handler stays in force when a second
  // one is refused.
  if (!handlers_.emplace(shortcut, std::move(handler)).second) {
    return std::unexpected(fmt::format("HotKey already registered: {}", shortcut));
  }
  return {};
}

std::expected<void, std::string> GlobalShortcuts::unregister(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  if (handlers_.erase(shortcut) == 0) {
    return std::unexpected(fmt::format("shortcut `{}` is not registered", shortcut));
  }
  return {};
}

void GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

bool GlobalShortcuts::is_registered(const std::string& shortcut) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains(shortcut);
}

std::vector<std::string> GlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [shortcut, handler] : handlers_) {
    out.push_back(shortcut);
  }
  return out;
}

std::expected<void, std::string> GlobalShortcuts::report(const AppHandle& app, const std::string& shortcut,
                                                         ShortcutState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(shortcut);
    if (found == handlers_.end()) {
      return std::unexpected(fmt::format("shortcut `{}` is not registered", shortcut));
    }
    // The copy lets the handler run without the lock, so it may unregister its own shortcut.
    // Unregistering after this point no longer stops the run already queued.
    handler = found->second;
  }
  return app.run_on_main_thread([app, shortcut, state, handler = std::move(handler)] {
    // Registration accepts an empty handler, and calling one would throw.
    if (handler) {
      handler(app, shortcut, state);
    }
  });
}

}  // namespace talvoro::framework
