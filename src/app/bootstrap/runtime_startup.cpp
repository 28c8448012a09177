#include "app/bootstrap/runtime_startup.hpp"

#include "app/runtime/app_runtime.hpp"
#include "common/log.hpp"
#include "core/config_client/config_refresh_loop.hpp"
#include "core/context_capture_service/local_context_capture_service.hpp"
#include "core/router/process_map_router.hpp"
#include "core/telemetry_service/startup_trace.hpp"
#include "platform/macos/audio/macos_audio_capture.hpp"

namespace talvoro::app::bootstrap {
namespace {

common::JoinHandle<void> start_config_poll(const BootstrappedServices& services, common::AsyncRuntime& async_runtime) {
  return core::spawn_config_refresh_loop(
      core::ConfigPollRuntime{.executor = async_runtime.network_executor(),
                              .blocking_pool = async_runtime.blocking_executor()},
      services.proxy.config_base_url, services.proxy.rollout_config, services.database, services.proxy.rollout_seed);
}

// Recognition joins with the service that builds it; until then a recording ends with a recognition
// failure (logged at each start). Focus snapshots and caret reads join with the desktop services.
RecordingServices recording_services(const BootstrappedServices& services) {
  return RecordingServices{
      .asr = nullptr,
      .route = services.proxy.route,
      .proxy_credentials = services.proxy.credentials,
      .keychain = services.credentials.keychain,
      .credentials = services.credentials.manager,
      .credential_lock = services.credentials.lock,
      .dictionary = services.dictionary,
      .router = std::make_shared<const core::ProcessMapRouter>(services.process_map, services.browser_title_rules),
      .focus = nullptr,
      .context_capture = std::make_shared<const core::LocalContextCaptureService>(),
      .caret_reads = nullptr,
  };
}

void stop_task(const common::JoinHandle<void>& task, std::string_view name, std::chrono::milliseconds limit) {
  task.abort();
  if (!task.wait_for(limit)) {
    common::log::write("[runtime] {} still running after {} ms at shutdown", name, limit.count());
  }
}

}  // namespace

RuntimeHandles start_runtime(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                             framework::AppHandle app_handle) {
  common::JoinHandle<void> config_poll = start_config_poll(services, async_runtime);
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  auto recording_state = std::make_shared<core::RecordingStateFlag>();
  SharedReadModel read_model = make_shared_read_model();
  core::RuntimeCommandSender command_sender = queue.sender;

  auto audio_capture = platform::macos::MacosAudioCapture::with_app_handle(app_handle);
  auto runtime = std::make_unique<AppRuntime>(
      RuntimeEnvironment{async_runtime}, std::move(queue.receiver), std::move(queue.sender), services.telemetry,
      std::move(app_handle), read_model, services.preferences, services.help_me_do_tasks, services.result_center,
      std::make_shared<common::Guarded<bool>>(false), recording_state, std::move(audio_capture));
  runtime->set_history_service(services.history);
  runtime->set_recording_services(recording_services(services));
  common::JoinHandle<void> command_loop = async_runtime.spawn(AppRuntime::run_loop(std::move(runtime)));
  if (services.database) {
    common::log::write("[bootstrap] 运行时循环已在后台启动");
  } else {
    common::log::write("[bootstrap] 运行时循环已在后台启动（降级模式）");
  }
  core::append_startup_trace(*services.telemetry);
  return RuntimeHandles{std::move(command_sender), std::move(recording_state), std::move(read_model),
                        std::move(command_loop), std::move(config_poll)};
}

void stop_runtime(const RuntimeHandles& handles, std::chrono::milliseconds limit) {
  stop_task(handles.config_poll, "/config poll", limit);
  stop_task(handles.command_loop, "command loop", limit);
}

}  // namespace talvoro::app::bootstrap
