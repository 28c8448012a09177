#include "app/bootstrap/runtime_startup.hpp"

#include "app/runtime/app_runtime.hpp"
#include "common/log.hpp"

namespace talvoro::app::bootstrap {

RuntimeHandles start_runtime(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                             framework::AppHandle app_handle) {
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  RuntimeHandles handles{queue.sender, std::make_shared<core::RecordingStateFlag>(), make_shared_read_model()};

  // The result center and the audio capture front join the runtime with the services that build them;
  // until then the runtime runs without them.
  auto runtime = std::make_unique<AppRuntime>(
      RuntimeEnvironment{async_runtime}, std::move(queue.receiver), std::move(queue.sender), services.telemetry,
      std::move(app_handle), handles.read_model, services.preferences, services.help_me_do_tasks, services.result_center,
      std::make_shared<common::Guarded<bool>>(false), handles.recording_state, nullptr);
  runtime->set_history_service(services.history);
  async_runtime.spawn(AppRuntime::run_loop(std::move(runtime)));
  if (services.database) {
    common::log::write("[bootstrap] 运行时循环已在后台启动");
  } else {
    common::log::write("[bootstrap] 运行时循环已在后台启动（降级模式）");
  }
  return handles;
}

}  // namespace talvoro::app::bootstrap
