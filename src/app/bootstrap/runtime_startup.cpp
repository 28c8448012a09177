#include "app/bootstrap/runtime_startup.hpp"

#include "app/runtime/app_runtime.hpp"
#include "common/log.hpp"

namespace talvoro::app::bootstrap {

RuntimeHandles start_runtime(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                             framework::AppHandle app_handle) {
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  auto recording_state = std::make_shared<core::RecordingStateFlag>();
  SharedReadModel read_model = make_shared_read_model();
  core::RuntimeCommandSender command_sender = queue.sender;

  // The audio capture front joins the runtime with the service that builds it; until then the runtime
  // runs without it.
  auto runtime = std::make_unique<AppRuntime>(
      RuntimeEnvironment{async_runtime}, std::move(queue.receiver), std::move(queue.sender), services.telemetry,
      std::move(app_handle), read_model, services.preferences, services.help_me_do_tasks, services.result_center,
      std::make_shared<common::Guarded<bool>>(false), recording_state, nullptr);
  runtime->set_history_service(services.history);
  common::JoinHandle<void> command_loop = async_runtime.spawn(AppRuntime::run_loop(std::move(runtime)));
  if (services.database) {
    common::log::write("[bootstrap] 运行时循环已在后台启动");
  } else {
    common::log::write("[bootstrap] 运行时循环已在后台启动（降级模式）");
  }
  return RuntimeHandles{std::move(command_sender), std::move(recording_state), std::move(read_model),
                        std::move(command_loop)};
}

void stop_runtime(const RuntimeHandles& handles, std::chrono::milliseconds limit) {
  handles.command_loop.abort();
  if (!handles.command_loop.wait_for(limit)) {
    common::log::write("[runtime] command loop still running after {} ms at shutdown", limit.count());
  }
}

}  // namespace talvoro::app::bootstrap
