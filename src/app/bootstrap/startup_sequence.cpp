#include "app/bootstrap/startup_sequence.hpp"

#include "app/bootstrap/app_services_registration.hpp"
#include "app/bootstrap/database_startup.hpp"
#include "app/bootstrap/floating_windows.hpp"
#include "app/bootstrap/tray.hpp"
#include "app/bootstrap/update_wake.hpp"
#include "common/log.hpp"

namespace talvoro::app::bootstrap {
namespace {

// What both paths work on: the steps before the database fill it, each path then completes it.
struct Sequence {
  const framework::AppHandle& app;
  common::AsyncRuntime& async_runtime;
  const BootstrapInputs& inputs;
  core::RuntimeCommandQueue queue;
  StartedApp started;

  BootstrappedServices& services() { return *started.services; }
  RuntimeHandles& runtime() { return *started.runtime; }
};

void start_triggers_of(Sequence& sequence, const HotkeyLogTexts& texts) {
  sequence.started.triggers =
      start_triggers(sequence.services(), {sequence.runtime().command_sender, sequence.runtime().recording_state},
                     sequence.async_runtime, sequence.app, sequence.inputs.env, texts);
}

// The poll, the route line, the page commands' services and the runtime with its loop.
void start_services_and_runtime(Sequence& sequence) {
  start_config_poll(sequence.services(), sequence.async_runtime, sequence.runtime());
  log_route(sequence.services().proxy);
  register_app_services(sequence.app, make_app_services(sequence.app, sequence.services(), sequence.runtime(),
                                                        *sequence.started.triggers,
                                                        sequence.async_runtime.serial_lane()));
  start_runtime(sequence.services(), sequence.runtime(), std::move(sequence.queue.receiver), sequence.async_runtime,
                sequence.app);
}

// The tray, the Dock reopen and the three hidden floating windows, in that order.
void create_shell_objects(const framework::AppHandle& app, const platform::HostDesktop& desktop) {
  setup_tray(app);
  setup_dock_reopen(app);
  create_floating_windows(app, desktop);
}

void run_normal_path(Sequence& sequence) {
  BootstrappedServices& services = sequence.services();
  create_database_services(sequence.inputs, services);
  start_triggers_of(sequence, kNormalHotkeyTexts);
  resolve_config_poll_inputs(services.proxy, services.database.get());
  start_services_and_runtime(sequence);
  create_shell_objects(sequence.app, *sequence.services().desktop);
  common::log::line("[bootstrap] 运行时循环已在后台启动");
}

// Preferences are the defaults and live in memory; nothing reads or writes the database file.
void run_degraded_path(Sequence& sequence) {
  BootstrappedServices& services = sequence.services();
  create_telemetry(sequence.inputs, services);
  create_preferences(services);
  services.proxy.route->apply_region_proxy_endpoint("");
  start_triggers_of(sequence, kDegradedHotkeyTexts);
  resolve_config_poll_inputs(services.proxy, nullptr);
  start_services_and_runtime(sequence);
  common::log::line("[bootstrap] 运行时循环已在后台启动（降级模式）");
  create_shell_objects(sequence.app, *sequence.services().desktop);
}

}  // namespace

StartedApp bootstrap(const framework::AppHandle& app, std::shared_ptr<core::TelemetryService> startup_telemetry,
                     common::AsyncRuntime& async_runtime, const BootstrapInputs& inputs) {
  Sequence sequence{app, async_runtime, inputs, core::make_runtime_command_queue(), {}};
  sequence.started.services.emplace();
  // The objects without effects of their own come first, so that each exists before its first user.
  create_shared_objects(inputs, sequence.services());
  sequence.started.runtime = make_runtime_handles(sequence.queue.sender);
  sequence.runtime().update_wake =
      spawn_background_update_wake_loop(app, async_runtime.runtime_executor());

  const adapters::RuntimeConfigPaths config_paths =
      inputs.config_paths ? *inputs.config_paths : adapters::RuntimeConfigPaths::resolve();
  load_configuration_files(config_paths, sequence.services());
  // A history write still waiting for another process's lock when the stop gives the writes up returns
  // at once, so that its thread is joined.
  adapters::storage::DatabaseOpenOptions database_options = inputs.database_options;
  database_options.lock_waits_end = async_runtime.writes_given_up();
  sequence.services().database = open_database_or_degrade(inputs.user_data_dir, config_paths, database_options);
  if (sequence.services().database) {
    run_normal_path(sequence);
  } else {
    run_degraded_path(sequence);
  }
  startup_telemetry.reset();
  return std::move(sequence.started);
}

}  // namespace talvoro::app::bootstrap
