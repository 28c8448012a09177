/*
 * Builds the command side of the program inside a test: first the framework app, then the start-up
 * services, the triggers that need both, and the bundle that gathers them as app state. A test can
 * then go two ways. `call` sends a command through a page to the dispatcher, while `command_call`
 * decodes the arguments itself and hands back the call, for a command body to be run directly.
 */
#include "support/command_host.hpp"

#include <gtest/gtest.h>

#include "app/bootstrap/desktop_state.hpp"
#include "app/commands/command_table.hpp"
#include "main/command_dispatcher.hpp"
#include "app/tray_popup/tray_popup_state.hpp"
#include "platform/macos/mic_probe/macos_microphone_probe_manager.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"
#include "support/fake_environment.hpp"

namespace talvoro::testing {

// The prefix keeps a success apart from an error text, so a test that expected a failure shows the
// reply it got instead.
std::string failure_of(const framework::PageReplyValue& reply) {
  return reply ? "success: " + common::json::dump(*reply) : reply.error();
}

CommandHost::CommandHost(CommandHostOptions options)
    : shortcuts_(std::make_shared<framework::GlobalShortcutPlugin>()),
      opener_(std::make_shared<framework::Opener>()),
      dialogs_(std::make_shared<framework::Dialogs>()),
      executors_{async_runtime_.runtime_executor(), async_runtime_.blocking_executor()},
      queue_(core::make_runtime_command_queue()) {
  framework::Builder builder;
  builder.plugin(shortcuts_).plugin(opener_).plugin(dialogs_).invoke_handler(main::CommandDispatcher(executors_));
  // From here on `app()` can be used: it dereferences running_, and the triggers and the
  // microphone probe below are made with it.
  running_ = std::make_unique<RunningApp>(std::move(builder));

  // A named value: g++ 12 takes the stop token of a nested braced temporary for uninitialised.
  adapters::storage::DatabaseOpenOptions database_options;
  database_options.busy_timeout = std::chrono::milliseconds(20);
  started_ = app::bootstrap::create_services(
      {.user_data_dir = options.with_database ? std::optional(sandbox_.data_dir()) : std::nullopt,
       .config_paths = adapters::RuntimeConfigPaths(sandbox_.configs()),
       .database_options = std::move(database_options),
       .telemetry_dir = telemetry_.path(),
       .env = fake_environment(options.env)});
  // The triggers get an environment of their own holding this single variable; options.env reaches
  // the services above but not them.
  triggers_ = app::bootstrap::start_triggers(*started_, {queue_.sender, std::make_shared<core::RecordingStateFlag>()},
                                             async_runtime_, app(), fake_environment({{"VEKO_KB_TRIGGER", "0"}}));
  // The bundle below takes these handles out of triggers_, so the cells must be in place before it
  // is made. They start from the preferences the services hold now.
  if (options.with_key_tap_cells) {
    const core::UserPreferences preferences = started_->preferences->current();
    triggers_.voice_trigger_modes.push_back(platform::make_trigger_mode_cell(preferences.voice_trigger_mode));
    triggers_.input_bindings = std::make_shared<platform::InputBindingsCell>(preferences.input_bindings);
    triggers_.keyboard_trigger_suspended = std::make_shared<platform::SuspendedFlag>(false);
  }
  services_ = std::make_shared<app::AppServices>(app::AppServices{
      .history = started_->history,
      .history_writes = async_runtime_.serial_lane(),
      .telemetry = started_->telemetry,
      .read_model = app::make_shared_read_model(),
      .runtime_tx = queue_.sender,
      .preferences = started_->preferences,
      .hotkeys = triggers_.hotkeys,
      .credential_lock = started_->credentials.lock,
      .mouse_trigger = triggers_.mouse_trigger,
      .help_me_do_tasks = started_->help_me_do_tasks,
      .result_center = started_->result_center,
      .user_dictionary = started_->user_dictionary,
      .mic_probe = std::make_shared<platform::macos::MacosMicrophoneProbeManager>(app(), audio_host_),
      .audio_ducking_handle = std::make_shared<common::Guarded<bool>>(false),
      .rollout_config = started_->proxy.rollout_config,
      .voice_trigger_modes = triggers_.voice_trigger_modes,
      .input_bindings = triggers_.input_bindings,
      .keyboard_trigger_suspended = triggers_.keyboard_trigger_suspended,
      .credentials = started_->credentials.manager,
      .proxy_credentials = started_->proxy.credentials,
      .audio_host = audio_host_,
      .clipboard = started_->clipboard,
  });
  app().manage(services_);
  app().manage(approved_);
  app::bootstrap::manage_desktop(app(), started_->desktop);
  app().manage(std::make_shared<app::tray_popup::TrayPopupState>());
}

// Pages go before the app they were made from, and the app before the runtime whose executors its
// handler was given. The members then go in reverse order of declaration, so the sandbox, declared
// first, outlasts the services that work in its folder.
CommandHost::~CommandHost() {
  pages_.clear();
  running_.reset();
  async_runtime_.shutdown();
  app::bootstrap::stop_triggers(triggers_);
}

// Throws std::bad_cast when the keychain of the start-up is of another type.
platform::HostKeychain& CommandHost::keychain() const {
  return dynamic_cast<platform::HostKeychain&>(*started_->credentials.keychain);
}

TestPage& CommandHost::page(const std::string& label) {
  // A new label gets an empty entry here, filled below; later calls with that label return the
  // same page. A window that exists already is attached to, not added again.
  auto& page = pages_[label];
  if (!page) {
    if (!app().has_window(label)) {
      app().add_window(label);
    }
    page = std::make_unique<TestPage>(app(), label);
  }
  return *page;
}

framework::PageReplyValue CommandHost::call(const std::string& window, const std::string& command,
                                            common::json::Json args) {
  return page(window).invoke(command, std::move(args));
}

}  // namespace talvoro::testing

namespace talvoro::testing {

app::commands::CommandCall CommandHost::command_call(const std::string& window, std::string_view command,
                                                    common::json::Json args,
                                                    std::optional<app::commands::CommandExecutors> executors) {
  const app::commands::CommandRow* row = app::commands::find_command(command);
  // An unknown name or arguments that do not decode throw here, so a mistake in the test's own
  // set-up is not taken for a command's error reply.
  if (row == nullptr) {
    throw std::invalid_argument("no command " + std::string(command));
  }
  auto values = app::commands::decode_arguments(row->name, row->args, framework::PageArguments(std::move(args)));
  if (!values) {
    throw std::invalid_argument(values.error());
  }
  // Called for its effect: it makes sure the window exists, since the call below names it by label
  // alone.
  page(window);
  return app::commands::CommandCall(row->name, row->args, std::move(*values), app(), window, services_, app::commands::InjectedStates{approved_, nullptr},
                                    executors.value_or(executors_));
}

}  // namespace talvoro::testing
