/*
 * Passes the caller's runtime command sender into a service bundle by move, the one field taken
 * from outside; the pointer fields start null and `history_writes` and `voice_trigger_modes` come
 * from empty braces. The designated initialisers have to keep the order in which `AppServices`
 * declares its fields.
 */
#include "support/app_services.hpp"

namespace talvoro::testing {

app::AppServices bare_app_services(core::RuntimeCommandSender runtime_tx) {
  return app::AppServices{
      .history = nullptr,
      .history_writes = {},
      .telemetry = nullptr,
      .read_model = nullptr,
      .runtime_tx = std::move(runtime_tx),
      .preferences = nullptr,
      .hotkeys = nullptr,
      .credential_lock = nullptr,
      .mouse_trigger = nullptr,
      .help_me_do_tasks = nullptr,
      .result_center = nullptr,
      .user_dictionary = nullptr,
      .mic_probe = nullptr,
      .audio_ducking_handle = nullptr,
      .rollout_config = nullptr,
      .voice_trigger_modes = {},
      .input_bindings = nullptr,
      .keyboard_trigger_suspended = nullptr,
      .credentials = nullptr,
      .proxy_credentials = nullptr,
      .audio_host = nullptr,
      .clipboard = nullptr,
  };
}

}  // namespace talvoro::testing
