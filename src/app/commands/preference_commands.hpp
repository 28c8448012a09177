#pragma once

// Changing preferences: the generic update (main only), the dedicated setters (main and the tray
// popup), and bringing the main window to its provider settings. Each change is saved first (the
// settings row and the cached preferences, on the blocking pool) and then reaches the running
// components that read it live; the pages that must reload hear "preferences_changed".

#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "app/read_model/app_services.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> set_microphone_device(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> set_translation_preferences(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> switch_windows_keyboard_scheme(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> update_preference(CommandCall call);
framework::PageReplyValue open_provider_settings(CommandCall& call);

// The preferences whose change the pages are told of, each as its settings key.
enum class PreferenceChangeKey : std::uint8_t {
  MicDeviceId,
  WindowsKeyboardScheme,
  InputBindings,
  TranslationSourceLanguage,
  TranslationDestination,
};

// Succeeds only while no task runs (the read model's state is exactly "idle").
std::expected<void, std::string> require_idle_for_critical_preference(const AppServices& services);

// True for the keys that only their own commands write.
bool generic_preference_requires_dedicated_command(std::string_view key);

// "preferences_changed" with {"keys": [...]} to every window; nothing for no keys. A failed emission
// is logged, never reported.
void emit_preferences_changed(const framework::AppHandle& app, std::span<const PreferenceChangeKey> keys);

}  // namespace talvoro::app::commands
