#include "main/run_app.hpp"

#include <memory>

#include <fmt/format.h>

#include "app/bootstrap/deep_links.hpp"
#include "app/bootstrap/desktop_state.hpp"
#include "app/bootstrap/stop_budget.hpp"
#include "app/bootstrap/window_events.hpp"
#include "app/context/app_identity.hpp"
#include "app/context/generated_context.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"
#include "framework/application.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "main/command_dispatcher.hpp"
#include "main/desktop_bridge_action.hpp"
#include "main/desktop_model_bridge_actions.hpp"
#include "main/runtime_bridge_action.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/process.hpp"
#include "framework/plugins/single_instance.hpp"
#include "main/startup_hook.hpp"
#include "main/stop_sequence.hpp"
#include "main/stop_signals.hpp"
#include "main/updater_fetch.hpp"
#include "platform/macos/launch/initial_visibility.hpp"

namespace talvoro::main {
namespace {

// Logged, and once a stop signal has come the stop's status: the start ended because it was asked to.
int startup_failure(const std::string& message, const StopSignalWatch& stop_signals) {
  common::log::line(message);
  return stop_signals.stop_requested() ? 0 : kStartupFailureStatus;
}

std::string context_failure_text(const ContextThreadFailure& failure) {
  if (failure.kind == ContextThreadFailure::Kind::ThreadNotCreated) {
    return fmt::format("unable to create thread with 8MiB stack: {}", failure.detail);
  }
  return fmt::format("the generated application context panicked during creation: {}", failure.detail);
}

// The bridge with the operations of the layers above the framework: the runtime's commands and the
// desktop model.
std::expected<std::unique_ptr<framework::BridgeServer>, std::string> start_local_bridge(
    const framework::AppHandle& app, const std::filesystem::path& socket,
    const std::shared_ptr<RuntimeCommandPort>& runtime_port, const std::shared_ptr<platform::HostDesktop>& desktop) {
  auto server = framework::BridgeServer::start(app, socket, {.stop_drain = app::bootstrap::kBridgeStopDrain});
  if (!server) {
    return server;
  }
  (*server)->add_action("runtime_command", runtime_command_action(runtime_port));
  (*server)->add_action("permissions", permissions_action(desktop));
  (*server)->add_action("key", key_action(desktop));
  (*server)->add_action("focus_app", focus_app_action(desktop));
  (*server)->add_action("read_field", read_field_action(desktop));
  (*server)->add_action("pasteboard", pasteboard_action(desktop));
  (*server)->add_action("screens", screens_action(app, desktop));
  return server;
}

// The status the process ends with once the application has stopped; a restart runs the executable
// again in place and comes back only when that failed, or at once with the stop's status when a stop
// signal came first.
int status_after_run(const std::expected<framework::RunOutcome, std::string>& outcome,
                     const StopSignalWatch& stop_signals) {
  if (!outcome) {
    return startup_failure(fmt::format("error while running application: {}", outcome.error()), stop_signals);
  }
  if (outcome->restart) {
    std::string failure;
    if (!stop_signals.restart_unless_stopped([&] { failure = framework::restart_process(outcome->restart_program); })) {
      return 0;
    }
    common::log::line(failure);
    return 1;
  }
  return outcome->exit_code;
}

}  // namespace

std::expected<EntryOptions, std::string> parse_command_line(int argc, char** argv) {
  EntryOptions options;
  constexpr std::string_view kBridge = "--bridge";
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i > 0 && argument == kBridge) {
      if (i + 1 >= argc) {
        return std::unexpected(std::string("--bridge needs the path of its socket"));
      }
      options.bridge_socket = argv[++i];
      continue;
    }
    if (i > 0 && argument.starts_with("--bridge=")) {
      options.bridge_socket = std::string(argument.substr(kBridge.size() + 1));
      continue;
    }
    if (i > 0 && (argument == "--help" || argument == "-h")) {
      options.action = EntryAction::ShowHelp;
      continue;
    }
    if (i > 0 && argument == platform::macos::launch::kLaunchedAtLoginFlag) {
      options.launched_at_login = true;
      continue;
    }
    if (i > 0 && (argument == "--version" || argument == "-V")) {
      options.action = EntryAction::ShowVersion;
      continue;
    }
    if (i > 0 && argument.starts_with("-")) {
      return std::unexpected(fmt::format("unknown option: {}", argument));
    }
    options.arguments.emplace_back(argument);
  }
  if (options.bridge_socket && options.bridge_socket->empty()) {
    return std::unexpected(std::string("--bridge needs the path of its socket"));
  }
  std::error_code error;
  options.working_dir = std::filesystem::current_path(error).string();
  return options;
}

bool multi_instance_allowed(const common::EnvLookup& env) {
  const auto value = env("VEKO_ALLOW_MULTI_INSTANCE");
  return value && *value == "1";
}

int run_app(EntryOptions options) {
  common::AsyncRuntime async_runtime;
  StartedServices started;
  // Page commands the application does not know may be served by a bridge client.
  auto bridge = std::make_shared<std::unique_ptr<framework::BridgeServer>>();
  auto runtime_port = std::make_shared<RuntimeCommandPort>();
  auto desktop = std::make_shared<platform::HostDesktop>();

  framework::Builder builder;
  if (!multi_instance_allowed(options.env)) {
    const auto instance_socket = framework::SingleInstance::default_socket_path(
        app::context::kBundleIdentifier, options.env("XDG_RUNTIME_DIR"),
        common::user_data_dir_from(options.env("XDG_DATA_HOME"), options.env("HOME")));
    if (instance_socket) {
      builder.plugin(std::make_shared<framework::SingleInstance>(framework::SingleInstance::Options{
          *instance_socket, options.arguments, options.working_dir, &app::bootstrap::on_second_instance}));
    } else {
      // A shared folder would let another user block every start; without a folder of the user's own
      // this launch runs unguarded rather than not at all.
      common::log::write("[single-instance] ⚠ no runtime or data folder for the instance socket; this launch "
                         "runs without the one-instance guard");
    }
  }
  builder.plugin(std::make_shared<framework::GlobalShortcutPlugin>())
      .plugin(std::make_shared<framework::Opener>())
      .plugin(std::make_shared<framework::Dialogs>())
      .plugin(std::make_shared<framework::DeepLinks>())
      .plugin(make_updater(async_runtime, options.update_install_dir
                                              ? options.update_install_dir
                                              : default_update_install_dir(common::user_data_dir_from_environment())))
      .plugin(std::make_shared<framework::ProcessPlugin>())
      .on_window_event(&app::bootstrap::handle_window_event)
      .invoke_handler([bridge, dispatch = CommandDispatcher({async_runtime.runtime_executor(),
                                                             async_runtime.blocking_executor()})](
                          const framework::AppHandle& app, framework::PageCall& call) {
        return dispatch(app, call) || (*bridge && (*bridge)->serve_command(call));
      })
      .setup([setup = make_setup_hook(async_runtime, started, desktop, {.launched_at_login = options.launched_at_login}),
              &started,
              runtime_port](const framework::AppHandle& app) -> std::expected<void, std::string> {
        auto outcome = setup(app);
        if (started.runtime) {
          runtime_port->open(started.runtime->command_sender);
        }
        // Written once the bridge can reach the runtime, so a client that waits for it may post at once.
        if (outcome) {
          common::log::write("[desktop] 应用 setup 完成，运行时已启动");
        }
        return outcome;
      });

  const ContextFactory factory = options.context_factory ? options.context_factory : [] {
    return app::context::build_generated_context(app::context::configured_context_settings());
  };
  auto context = build_context_on_thread(factory);
  if (!context) {
    return startup_failure(context_failure_text(context.error()), options.stop_signals);
  }
  framework::Application application =
      builder.build(std::make_shared<const framework::Context>(std::move(*context)));
  // From here a stop signal asks the application to end, and its run ends before its next step.
  options.stop_signals.attach(application.handle());

  app::bootstrap::manage_desktop(application.handle(), desktop);
  if (options.bridge_socket && !options.stop_signals.stop_requested()) {
    auto server = start_local_bridge(application.handle(), *options.bridge_socket, runtime_port, desktop);
    if (!server) {
      return startup_failure(fmt::format("unable to start the local bridge: {}", server.error()),
                             options.stop_signals);
    }
    *bridge = std::move(*server);
  }

  const auto outcome = application.run();
  const StopOutcome stopped = stop_application({*bridge, started, async_runtime});
  const int status = status_after_run(outcome, options.stop_signals);
  if (stopped == StopOutcome::JobsLeftRunning) {
    // What the jobs still running use stays as it is until the process is gone.
    framework::end_process(status);
  }
  return status;
}

}  // namespace talvoro::main
