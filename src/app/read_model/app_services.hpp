#pragma once

// The one record through which the page commands reach the back-end services. The start-up builds it
// once from the same shared objects it gives the runtime and registers it as managed state; a command
// gets it as its injected "services". It holds shared handles only and no field changes after
// registration: what changes lives behind the locks and cells inside the fields, so a change made by a
// command is seen by the runtime at once, and the other way round.

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/read_model/app_read_model.hpp"
#include "common/async_runtime/async_semaphore.hpp"
#include "common/guarded.hpp"
#include "core/config_client/rollout_config.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/history_service/history_service.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/preferences_service/preferences_service.hpp"
#include "core/result_center/result_center.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"
#include "platform/macos/keyboard_trigger/trigger_cells.hpp"
#include "platform/windows/credential/credential_manager.hpp"
#include "platform/windows/mouse_trigger/windows_mouse_trigger.hpp"
#include "platform/windows/text_input/clipboard.hpp"

namespace talvoro::platform {
class WindowsHotkeyManager;
}
namespace talvoro::platform::audio_input {
class AudioHost;
}
namespace talvoro::platform::macos {
class MacosMicrophoneProbeManager;
}

namespace talvoro::app {

struct AppServices {
  // Null exactly when the start-up runs without a database; then `user_dictionary` is null too.
  std::shared_ptr<core::HistoryService> history;
  // The serial lane the runtime writes the rows of finished tasks on. A command that changes stored
  // rows runs there too, so that it comes after every write queued before it, waiting for its turn at
  // most `history_writes_turn_wait` (see commands/lane_job.hpp).
  boost::asio::any_io_executor history_writes;
  std::chrono::milliseconds history_writes_turn_wait = core::kDatabaseBusyTimeout;
  // With a database it also reads the timing traces.
  std::shared_ptr<core::TelemetryService> telemetry;
  // Written by the runtime only.
  SharedReadModel read_model;
  // The only way from a command into the runtime.
  core::RuntimeCommandSender runtime_tx;
  std::shared_ptr<core::PreferencesService> preferences;
  // The global send and undo shortcuts; null only when the global-shortcut plugin is missing.
  std::shared_ptr<platform::WindowsHotkeyManager> hotkeys;
  // One keychain operation of the whole application at a time; held across the blocking job.
  std::shared_ptr<common::AsyncSemaphore> credential_lock;
  std::shared_ptr<common::Guarded<platform::WindowsMouseTrigger>> mouse_trigger;
  std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks;
  std::shared_ptr<core::ResultCenter> result_center;
  std::shared_ptr<core::UserDictionaryService> user_dictionary;
  std::shared_ptr<platform::macos::MacosMicrophoneProbeManager> mic_probe;
  // Whether system audio is ducked; the runtime sets it, the bounded quit restores it.
  std::shared_ptr<common::Guarded<bool>> audio_ducking_handle;
  std::shared_ptr<core::RolloutConfig> rollout_config;
  // One cell per started trigger that reads a trigger mode (the mouse trigger's, the key tap's).
  std::vector<std::shared_ptr<platform::TriggerModeCell>> voice_trigger_modes;
  // Both null exactly when the key tap did not start.
  std::shared_ptr<platform::InputBindingsCell> input_bindings;
  std::shared_ptr<platform::SuspendedFlag> keyboard_trigger_suspended;
  // Keychain items by key; every use holds `credential_lock`.
  std::shared_ptr<const platform::CredentialManager> credentials;
  // The signed-in user's token, the voice gate and the agent-proxy machine token of this process.
  std::shared_ptr<core::http::ProxyCredentials> proxy_credentials;
  // The audio input whose devices the device commands list (the one the capture and the probe open).
  // The desktop is managed state of its own, shared by the window, work-area and permission commands.
  std::shared_ptr<platform::audio_input::AudioHost> audio_host;
  // The general pasteboard the injector pastes through, for the clipboard commands.
  std::shared_ptr<platform::Clipboard> clipboard;
};

}  // namespace talvoro::app
