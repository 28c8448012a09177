/*
 * Sets up the runtime's state, runs its command loop and routes each command to its handler.
 * `run_loop` owns the runtime and feeds queued commands to `dispatch`, where overload resolution
 * on the concrete command type picks a `handle`. Several handlers only forward to the task
 * coordinator, whose answer `execute_side_effect` carries out. Results of the short rewrite and of
 * a failed translation are first matched by trace id against the current task.
 */
#include "app/runtime/app_runtime.hpp"

#include <utility>
#include <variant>

#include "app/runtime/command_loop.hpp"
#include "core/inject_context_cache/in_memory_inject_context_cache.hpp"
#include "core/post_insert_action_manager/locked_post_insert_action_manager.hpp"
#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"
#include "platform/macos/text_input/mac_selection_replacer.hpp"

namespace talvoro::app {

// `environment_` copies references only, so the async runtime, clock and timers must outlive this
// object. The stores created here all use that same clock, which keeps their time limits
// consistent with the coordinator's.
AppRuntime::AppRuntime(RuntimeEnvironment environment, core::RuntimeCommandReceiver command_rx,
                       core::RuntimeCommandSender command_tx,
                       std::shared_ptr<const core::TelemetryService> telemetry, framework::AppHandle app_handle,
                       SharedReadModel read_model, std::shared_ptr<core::PreferencesService> preferences,
                       std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks,
                       std::shared_ptr<core::ResultCenter> result_center, AudioDuckingHandle audio_ducking_handle,
                       std::shared_ptr<core::RecordingStateFlag> recording_state,
                       std::shared_ptr<platform::WindowsAudioCapture> audio_capture)
    : environment_(environment),
      command_rx_(std::move(command_rx)),
      command_tx_(std::move(command_tx)),
      telemetry_(std::move(telemetry)),
      coordinator_(std::move(recording_state), environment.clock),
      audio_capture_(std::move(audio_capture)),
      preferences_(std::move(preferences)),
      read_model_(std::move(read_model)),
      app_handle_(std::move(app_handle)),
      help_me_do_tasks_(std::move(help_me_do_tasks)),
      result_center_(std::move(result_center)),
      audio_ducking_handle_(std::move(audio_ducking_handle)),
      auto_dict_tracker_(environment.clock),
      waiting_insert_(std::make_shared<core::InMemoryWaitingInsertManager>(environment.clock)),
      post_insert_actions_(std::make_shared<core::LockedPostInsertActionManager>(environment.clock)),
      selection_replacer_(std::make_shared<platform::MacSelectionReplacer>()),
      intent_router_(std::make_shared<const core::LocalIntentRouter>()),
      auto_dict_rate_limit_(std::make_shared<common::Guarded<core::AutoDictRateLimit>>(
          core::AutoDictRateLimit::kRuntimeMax, environment.clock)),
      inject_context_cache_(std::make_unique<core::InMemoryInjectContextCache>(environment.clock)) {}

AppRuntime::~AppRuntime() { release_active_recording(); }

// The runtime is a by-value parameter and so lives in the coroutine frame: the handler's reference
// to it stays valid during the awaited loop, and destroying the frame destroys the runtime too.
boost::asio::awaitable<void> AppRuntime::run_loop(std::unique_ptr<AppRuntime> runtime) {
  common::log::write("[runtime] command loop started");
  runtime->prewarm_audio_capture();
  // Named before the await (g++ 12 destroys lambda temporaries inside a co_await expression twice).
  const CommandHandler handle = [&runtime](core::RuntimeCommand command) {
    return runtime->dispatch(std::move(command));
  };
  co_await consume_commands(runtime->command_rx_, handle);
}

// Without a capture service this does nothing; with one, `preferences_` must be set. The device is
// the one preferred when the loop starts.
void AppRuntime::prewarm_audio_capture() const {
  if (audio_capture_) {
    audio_capture_->prewarm(kPrewarmFrameCapacity, preferences_->current().mic_device_id);
  }
}

// Unwraps twice, first the group and then the command inside it, so `UndoKeyPressed` ends in its
// own `handle` overload. The lambdas are not coroutines and the awaitable starts only after they
// have returned, so handlers must take their command by value; a reference would dangle.
boost::asio::awaitable<void> AppRuntime::dispatch(core::RuntimeCommand command) {
  return std::visit(
      [this](auto group) {
        return std::visit([this](auto variant) { return handle(std::move(variant)); }, std::move(group));
      },
      std::move(command).into_groups());
}

// The concrete command converts back to a `RuntimeCommand`, the type the coordinator accepts. The
// same holds for the other forwarding handlers below.
boost::asio::awaitable<void> AppRuntime::handle(core::user::UndoKeyPressed command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::user::CancelCurrentTask command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::worker::AsrFinal command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::worker::Organized command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::worker::Failed command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::worker::Injected command) {
  return run_coordinator(std::move(command));
}
boost::asio::awaitable<void> AppRuntime::handle(core::user::SendActionPressed) { return handle_send_action(); }

// The coordinator has finished with the command before the side effect starts, so the effect sees
// the state the command left behind.
boost::asio::awaitable<void> AppRuntime::run_coordinator(core::RuntimeCommand command) {
  co_await execute_side_effect(coordinator_.handle_command(std::move(command)));
}

boost::asio::awaitable<void> AppRuntime::handle(core::worker::ShortOrganized command) {
  core::TaskContext* task = coordinator_.current();
  // The rewrite ran while other commands were handled. If task A was cancelled and B started
  // meanwhile, A's trace id no longer matches and its text must not be inserted for B.
  if (task == nullptr || task->trace_id != command.trace_id) {
    common::log::write("[runtime] short organize result dropped: stale trace (task cancelled or replaced)");
    co_return;
  }
  task->organize_end_at = common::now_iso(environment_.clock);
  // A result without a provider keeps the one already on the task.
  if (command.provider) {
    task->rewrite_provider = command.provider;
  }
  // Without a marker the task's prompt profile stays as it was. With one, a missing version is
  // recorded as "unknown", and a task without a route takes the domain and scene of a default
  // `RouteDecision`.
  if (command.route_marker) {
    const core::RouteDecision route = task->route.value_or(core::RouteDecision{});
    task->prompt_profile = core::PromptProfile{.prompt_version = command.prompt_version.value_or("unknown"),
                                               .name = *command.route_marker,
                                               .domain = route.domain,
                                               .scene = route.scene,
                                               .style = task->style};
  }
  // This comes last because it can end the task, after which the `task` pointer must not be used.
  co_await complete_short_press_with_text(std::move(command.text));
}

boost::asio::awaitable<void> AppRuntime::handle(core::worker::TranslationFailed command) {
  const core::TaskContext* task = coordinator_.current();
  // Same staleness rule as for the short rewrite: a late failure must not be handled as that of a
  // newer task.
  if (task == nullptr || task->trace_id != command.trace_id) {
    common::log::write("[runtime] stale TranslationFailed dropped (no matching active task)");
    co_return;
  }
  co_await handle_translation_failed(std::move(command.text), std::move(command.code), std::move(command.message));
}

// The edit is marked before a snapshot is requested, so it is already recorded when the field's
// text comes back as a later `AutoDictCacheSnapshot` command.
boost::asio::awaitable<void> AppRuntime::handle(core::user::AutoDictEditMutation command) {
  auto_dict_tracker_.mark_edited(command.focus);
  maybe_spawn_auto_dict_snapshot(command.focus);
  co_return;
}

// The text arrives as a command instead of being stored by the reading task, which keeps the
// tracker on the loop and free of a lock.
boost::asio::awaitable<void> AppRuntime::handle(core::internal::AutoDictCacheSnapshot command) {
  auto_dict_tracker_.cache_snapshot(command.focus, std::move(command.text));
  co_return;
}

// The `app::` qualifier is needed: unqualified, the name would find this member and hide the free
// function. The method can be const because the change goes to the model behind the shared
// pointer.
void AppRuntime::update_read_model(const ReadModelChange& change) const { app::update_read_model(read_model_, change); }

}  // namespace talvoro::app
