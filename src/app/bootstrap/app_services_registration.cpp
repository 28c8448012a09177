/*
 * Gathers the handles passed in for storage, runtime and triggers into one AppServices bundle and
 * gives that bundle to the app. make_app_services only assembles, apart from creating the
 * microphone probe; register_app_services then moves the result into shared ownership.
 */
#include "app/bootstrap/app_services_registration.hpp"

#include "platform/macos/mic_probe/macos_microphone_probe_manager.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"

namespace talvoro::app::bootstrap {

AppServices make_app_services(const framework::AppHandle& app, const BootstrappedServices& services,
                              const RuntimeHandles& runtime, const TriggerHandles& triggers,
                              boost::asio::any_io_executor history_writes) {
  // The credential manager refers to its keychain: the bundle's handle keeps both alive.
  const auto credential_store = std::make_shared<CredentialServices>(services.credentials);
  // Points at the manager but shares the ownership of `credential_store`, so the whole copied
  // CredentialServices lives until the last copy of this pointer goes. A pointer owning the
  // manager alone would not hold the keychain.
  std::shared_ptr<const platform::CredentialManager> credentials(credential_store,
                                                                 credential_store->manager.get());
  // The executor and the credentials pointer are moved in, being this function's own; the other
  // handles come from const references, so the caller keeps its own. The microphone probe is given
  // the same audio host that the bundle carries.
  return AppServices{
      .history = services.history,
      .history_writes = std::move(history_writes),
      .telemetry = services.telemetry,
      .read_model = runtime.read_model,
      .runtime_tx = runtime.command_sender,
      .preferences = services.preferences,
      .hotkeys = triggers.hotkeys,
      .credential_lock = services.credentials.lock,
      .mouse_trigger = triggers.mouse_trigger,
      .help_me_do_tasks = services.help_me_do_tasks,
      .result_center = services.result_center,
      .user_dictionary = services.user_dictionary,
      .mic_probe = std::make_shared<platform::macos::MacosMicrophoneProbeManager>(app, runtime.audio_host),
      .audio_ducking_handle = runtime.audio_ducking,
      .rollout_config = services.proxy.rollout_config,
      .voice_trigger_modes = triggers.voice_trigger_modes,
      .input_bindings = triggers.input_bindings,
      .keyboard_trigger_suspended = triggers.keyboard_trigger_suspended,
      .credentials = std::move(credentials),
      .proxy_credentials = services.proxy.credentials,
      .audio_host = runtime.audio_host,
      .clipboard = services.clipboard,
  };
}

void register_app_services(const framework::AppHandle& app, AppServices bundle) {
  // The bundle is taken by value and moved on, so the caller decides whether to copy it or give it
  // up.
  app.manage(std::make_shared<AppServices>(std::move(bundle)));
}

}  // namespace talvoro::app::bootstrap
