/*
 * Starts the input triggers from the current preferences and stops them again. start_triggers runs
 * the shortcuts first, then the mouse trigger, then the optional key tap, and gathers in
 * TriggerHandles what is needed to adjust or stop them later. The mouse trigger and a started key
 * tap each add their mode cell to voice_trigger_modes, the mouse cell first. A missing shortcut
 * plugin or a key tap that was not started leaves its handles null, and start-up goes on.
 */
#include "app/bootstrap/trigger_startup.hpp"

#include "common/log.hpp"

namespace talvoro::app::bootstrap {
namespace {

// Null only when the plugin is missing. A failed registration is logged and the manager is still
// returned, so a non-null result does not prove that the shortcuts are registered.
std::shared_ptr<platform::WindowsHotkeyManager> start_hotkeys(const BootstrappedServices& services,
                                                              const TriggerTargets& targets,
                                                              common::AsyncRuntime& async_runtime,
                                                              const framework::AppHandle& app,
                                                              const HotkeyLogTexts& texts) {
  auto plugin = app.plugin<framework::GlobalShortcutPlugin>();
  if (!plugin) {
    common::log::write(fmt::runtime(texts.failed), "global-shortcut plugin not registered");
    return nullptr;
  }
  // The manager refers to the plugin, which the application keeps until its loop has ended.
  auto hotkeys = std::make_shared<platform::WindowsHotkeyManager>(app, *plugin, targets.sender,
                                                                  async_runtime.runtime_executor());
  const core::UserPreferences preferences = services.preferences->current();
  // Set before register_initial, so the action is in place by the time a shortcut can fire; a
  // failure is logged and registration goes ahead.
  if (auto set = hotkeys->set_send_long_press_action(preferences.send_long_press_action); !set) {
    common::log::write("[bootstrap] send_long_press_action init failed: {}", set.error());
  }
  // Kept for comparison: register_initial may succeed with bindings other than these, and that
  // difference selects the fallback branch below.
  const platform::HotkeyBindings requested{preferences.hotkey_main, preferences.hotkey_send, preferences.hotkey_undo};
  auto registered = hotkeys->register_initial(requested);
  if (!registered) {
    common::log::write(fmt::runtime(texts.failed), registered.error());
  } else if (*registered == requested) {
    common::log::write(fmt::runtime(texts.registered), platform::debug_text(*registered));
  } else {
    // The cache (and so the pages) shows what is in force; the database keeps the stored texts.
    services.preferences->update_cache_only("hotkey_main", registered->main);
    services.preferences->update_cache_only("hotkey_send", registered->send);
    services.preferences->update_cache_only("hotkey_undo", registered->undo);
    common::log::write(fmt::runtime(texts.fallback), platform::debug_text(requested),
                       platform::debug_text(*registered));
  }
  return hotkeys;
}

void start_key_tap(const BootstrappedServices& services, const TriggerTargets& targets, const common::EnvLookup& env,
                   TriggerHandles& triggers) {
  if (!platform::WindowsKeyboardInputTrigger::enabled_via_env(env)) {
    return;
  }
  platform::HostDesktop& desktop = *services.desktop;
  // Both permissions are needed; without either one the handles stay null, and nothing here tries
  // again later.
  if (!desktop.ax_is_trusted() || desktop.hid().check_listen_access() != platform::HostHidAccess::Granted) {
    common::log::line("[bootstrap] macOS 键盘触发器等待用户在登录后完成系统权限引导");
    return;
  }
  const core::UserPreferences preferences = services.preferences->current();
  triggers.key_tap = platform::WindowsKeyboardInputTrigger::start(
      platform::KeyTapHost{&desktop, &common::system_clock()}, targets.sender, preferences.voice_trigger_mode,
      preferences.input_bindings, targets.recording, platform::KeyTapSettings::from_env(env));
  // These come from the tap itself, so they can be taken only once it exists; the early returns
  // above leave them out.
  triggers.voice_trigger_modes.push_back(triggers.key_tap->trigger_mode());
  triggers.input_bindings = triggers.key_tap->bindings();
  triggers.keyboard_trigger_suspended = triggers.key_tap->suspended();
  common::log::line("[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行");
}

}  // namespace

TriggerHandles start_triggers(const BootstrappedServices& services, const TriggerTargets& targets,
                              common::AsyncRuntime& async_runtime, const framework::AppHandle& app,
                              const common::EnvLookup& env, const HotkeyLogTexts& texts) {
  TriggerHandles triggers;
  triggers.hotkeys = start_hotkeys(services, targets, async_runtime, app, texts);
  const core::UserPreferences preferences = services.preferences->current();
  auto mouse = platform::WindowsMouseTrigger::start(preferences.mouse_buttons_enabled, preferences.mouse_middle_role);
  triggers.voice_trigger_modes.push_back(mouse.trigger_mode());
  // The mode cell is taken above, before the move hands the local trigger over.
  triggers.mouse_trigger = std::make_shared<common::Guarded<platform::WindowsMouseTrigger>>(std::move(mouse));
  (void)platform::WindowsKeyboardTrigger::start(true);  // installs nothing here; not kept
  start_key_tap(services, targets, env, triggers);
  return triggers;
}

// The tap is stopped before it is destroyed, and the null check lets this run when the tap never
// started, or twice. The shared cells in triggers are left in place.
void stop_triggers(TriggerHandles& triggers) {
  if (triggers.key_tap) {
    triggers.key_tap->stop();
  }
  triggers.key_tap.reset();
  // The shortcuts' handler holds its own share of what it needs; the plugin goes with the application.
  triggers.hotkeys.reset();
}

}  // namespace talvoro::app::bootstrap
