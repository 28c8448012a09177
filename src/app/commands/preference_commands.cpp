/*
 * Saves preference changes sent by the pages and carries the new values into the running
 * components. The generic update refuses keys that have their own commands, saves through
 * save_preference on the blocking pool and then hands the value to apply_live. The translation and
 * microphone setters first require an idle state, then save and announce the changed keys through
 * emit_preferences_changed. Saving comes first, so a failed save reaches neither the live
 * components nor the pages. Nothing is kept here between calls: the working state sits in the
 * service bundle that the call carries.
 */
#include "app/commands/preference_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/commands/mouse_trigger_change.hpp"
#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"

namespace talvoro::common {
// Must be declared before the first use of common::to_word for this enum, because a specialization
// has to precede the point that would instantiate the primary template.
template <>
struct EnumWords<app::commands::PreferenceChangeKey> {
  // Listed in the order in which PreferenceChangeKey declares its values, so the third word,
  // "input_bindings", pairs with InputBindings. A new value needs its word at the same place here
  // and in names. The size 5 must grow with it: too many entries fail to compile, while too few
  // leave empty views at the end.
  static constexpr std::array<std::string_view, 5> words{"mic_device_id", "windows_keyboard_scheme", "input_bindings",
                                                         "translation_source_language", "translation_destination"};
  static constexpr std::array<std::string_view, 5> names{"MicDeviceId", "WindowsKeyboardScheme", "InputBindings",
                                                         "TranslationSourceLanguage", "TranslationDestination"};
};
}  // namespace talvoro::common

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// Handed to run_blocking_job by both save paths, so the single-key save and the translation pair
// share one failure text.
constexpr std::string_view kSaveJobFailed = "preference save job failed";

// Written only by their own commands (the translation target by none: it is derived).
constexpr std::array<std::string_view, 8> kDedicatedKeys{"hotkey_main",
                                                         "hotkey_send",
                                                         "hotkey_undo",
                                                         "mic_device_id",
                                                         "translation_source_language",
                                                         "translation_destination",
                                                         "windows_keyboard_scheme",
                                                         "translation_target"};

// Takes the call by reference, so the caller must keep it alive across the suspension; the
// commands do so by owning the call in their own frame and awaiting this at once.
boost::asio::awaitable<std::expected<void, std::string>> save_preference(const CommandCall& call, std::string key,
                                                                         std::string value) {
  // The job owns its copy of the preferences handle and both strings, so on the pool thread it
  // refers to nothing in this coroutine's frame.
  auto save = [preferences = call.services().preferences, key = std::move(key), value = std::move(value)] {
    return preferences->save_preference_blocking(key, value);
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(save), kSaveJobFailed);
}

// What a saved value changes in the running components, by key. The words are checked again with
// the same sets the save accepted.
std::expected<void, std::string> apply_live(const CommandCall& call, std::string_view key, const std::string& value) {
  const AppServices& services = call.services();
  // A failed emission is discarded here: the locale is already saved and the command still
  // succeeds.
  if (key == "locale") {
    (void)call.app().emit("locale_changed", Json(value));
  } else if (key == "send_long_press_action") {
    const auto action = core::send_long_press_action_from_str(value);
    if (!action) {
      return std::unexpected(fmt::format("invalid send_long_press_action: {}", value));
    }
    // Without a hotkey manager there is nothing live to change, so the branch falls through to
    // success and the saved value stands alone.
    if (services.hotkeys) {
      return services.hotkeys->set_send_long_press_action(*action);
    }
  } else if (key == "mouse_buttons_enabled") {
    // Just the two exact words pass; "True" or "1" is an error rather than a silent false.
    if (value != "true" && value != "false") {
      return std::unexpected(fmt::format("invalid mouse_buttons_enabled: {}", value));
    }
    change_mouse_trigger(services, [enabled = value == "true"](platform::WindowsMouseTrigger& trigger) {
      trigger.set_enabled(enabled);
    });
  } else if (key == "mouse_middle_role") {
    const auto role = core::mouse_middle_role_from_str(value);
    if (!role) {
      return std::unexpected(fmt::format("invalid mouse_middle_role: {}", value));
    }
    change_mouse_trigger(services, [role = *role](platform::WindowsMouseTrigger& trigger) {
      trigger.set_middle_role(role);
    });
  } else if (key == "voice_trigger_mode") {
    const auto mode = core::voice_trigger_mode_from_str(value);
    if (!mode) {
      return std::unexpected(fmt::format("invalid voice_trigger_mode: {}", value));
    }
    // Each cell receives the same mode as its underlying number, so whoever reads a cell has to
    // convert the number back to the enum.
    for (const auto& cell : services.voice_trigger_modes) {
      cell->store(static_cast<std::uint8_t>(*mode));
    }
  } else if (key == "input_bindings") {
    if (services.input_bindings) {
      if (auto bindings = core::parse_input_bindings(value)) {
        services.input_bindings->store(std::move(*bindings));
      }
    }
    // Sent whether or not there is a live bindings store, since pages reload by key name and the
    // event carries no value.
    constexpr std::array changed{PreferenceChangeKey::InputBindings};
    emit_preferences_changed(call.app(), changed);
  }
  // A key with no branch above needs no live step and counts as applied.
  return {};
}

}  // namespace

// A failed read is an error as well, so an unknown state never passes for idle.
std::expected<void, std::string> require_idle_for_critical_preference(const AppServices& services) {
  auto model = services.read_model->read();
  if (!model) {
    return std::unexpected(fmt::format("read app state: {}", model.error()));
  }
  if ((*model)->current_state != "idle") {
    return std::unexpected(std::string("preference cannot change while a task is active"));
  }
  return {};
}

// Compares whole keys exactly: "hotkey_main" gives true, "locale" false. "input_bindings" also
// gives false, which is why update_preference makes its own idle check for it.
bool generic_preference_requires_dedicated_command(std::string_view key) {
  return std::ranges::find(kDedicatedKeys, key) != kDedicatedKeys.end();
}

void emit_preferences_changed(const framework::AppHandle& app, std::span<const PreferenceChangeKey> keys) {
  if (keys.empty()) {
    return;
  }
  // For the translation pair the payload becomes {"keys": ["translation_source_language",
  // "translation_destination"]}, in the order of the span.
  Json words = Json::array();
  for (const PreferenceChangeKey key : keys) {
    words.push_back(std::string(common::to_word(key)));
  }
  if (auto emitted = app.emit("preferences_changed", Json{{"keys", std::move(words)}}); !emitted) {
    common::log::write("[preferences] 广播键名失败: {}", emitted.error());
  }
}

// Checks run before anything is written. An error from apply_live comes after the save, so in that
// case the caller sees a failure although the value is already stored.
boost::asio::awaitable<framework::PageReplyValue> update_preference(CommandCall call) {
  const std::string key = call.text("key");
  if (generic_preference_requires_dedicated_command(key)) {
    co_return std::unexpected(std::string("preference must be changed via its dedicated command"));
  }
  if (key == "input_bindings") {
    if (auto idle = require_idle_for_critical_preference(call.services()); !idle) {
      co_return std::unexpected(std::move(idle.error()));
    }
  }
  const std::string value = call.text("value");
  // Both strings are const and therefore copied into the job; apply_live still needs them
  // afterwards.
  auto saved = co_await save_preference(call, key, value);
  if (!saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  if (auto applied = apply_live(call, key, value); !applied) {
    co_return std::unexpected(std::move(applied.error()));
  }
  co_return Json(nullptr);
}

// Saves source and destination in one job and replies with the saved result as JSON, where the
// other setters here reply null.
boost::asio::awaitable<framework::PageReplyValue> set_translation_preferences(CommandCall call) {
  if (auto idle = require_idle_for_critical_preference(call.services()); !idle) {
    co_return std::unexpected(std::move(idle.error()));
  }
  auto save = [preferences = call.services().preferences, source = call.text("source"),
               destination = call.text("destination")] {
    return preferences->save_translation_preferences_blocking(source, destination);
  };
  auto saved = co_await run_blocking_job(call.blocking_pool(), std::move(save), kSaveJobFailed);
  if (!saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  // Both keys are announced even if just one of the two values differs from before; nothing here
  // compares old with new.
  constexpr std::array changed{PreferenceChangeKey::TranslationSourceLanguage,
                               PreferenceChangeKey::TranslationDestination};
  emit_preferences_changed(call.app(), changed);
  co_return to_json(*saved);
}

boost::asio::awaitable<framework::PageReplyValue> set_microphone_device(CommandCall call) {
  if (auto idle = require_idle_for_critical_preference(call.services()); !idle) {
    co_return std::unexpected(std::move(idle.error()));
  }
  // The empty text stands for the system's default microphone.
  std::string key = "mic_device_id";
  // A missing deviceId is turned into the empty text, so leaving it out and sending "" have the
  // same effect.
  std::string device = call.optional_text("deviceId").value_or("");
  auto saved = co_await save_preference(call, std::move(key), std::move(device));
  if (!saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  constexpr std::array changed{PreferenceChangeKey::MicDeviceId};
  emit_preferences_changed(call.app(), changed);
  co_return Json(nullptr);
}

// Has no successful outcome: while a task is active the caller gets the idle check's text,
// otherwise the fixed one, and nothing is saved.
boost::asio::awaitable<framework::PageReplyValue> switch_windows_keyboard_scheme(CommandCall call) {
  if (auto idle = require_idle_for_critical_preference(call.services()); !idle) {
    co_return std::unexpected(std::move(idle.error()));
  }
  co_return std::unexpected(std::string("windows keyboard schemes are only available on Windows"));
}

// The steps run in order and the first failure ends the command. The event goes last, so the page
// is told to switch only once its window has been shown and focused.
framework::PageReplyValue open_provider_settings(CommandCall& call) {
  const auto main = call.app().get_window("main");
  if (!main) {
    return std::unexpected(std::string("主窗口未找到"));
  }
  if (auto shown = main->show(); !shown) {
    return std::unexpected(fmt::format("show main window failed: {}", shown.error()));
  }
  if (auto focused = main->set_focus(); !focused) {
    return std::unexpected(fmt::format("set_focus main window failed: {}", focused.error()));
  }
  if (auto emitted = call.app().emit("switch_to_provider_settings", Json(nullptr)); !emitted) {
    return std::unexpected(fmt::format("emit switch_to_provider_settings failed: {}", emitted.error()));
  }
  return Json(nullptr);
}

}  // namespace talvoro::app::commands
