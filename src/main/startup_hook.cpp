/*
 * Builds the closure that readies the application and leaves the started services in the caller's
 * `started`. The user data folder is resolved once for two uses: the telemetry's log folder and
 * the bootstrap. The telemetry object that writes the start-up trace is handed on to the
 * bootstrap, so both work with the same one. The closure returns no error of its own.
 */
#include "main/startup_hook.hpp"

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "app/bootstrap/deep_links.hpp"
#include "app/commands/approved_attachment_paths.hpp"
#include "app/tray_popup/tray_popup_state.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"
#include "core/telemetry_service/startup_trace.hpp"
#include "core/telemetry_service/telemetry_log_dir.hpp"
#include "platform/macos/launch/initial_visibility.hpp"
#include "platform/macos/permissions/input_monitoring_at_launch.hpp"

namespace talvoro::main {
namespace {

// An answer other than `Granted` is recorded as false. It is taken before the bootstrap, so the
// record tells how things stood at launch.
void snapshot_input_monitoring(platform::HostDesktop& desktop) {
  const bool granted = desktop.hid().check_listen_access() == platform::HostHidAccess::Granted;
  platform::macos::permissions::record_input_monitoring_at_launch(granted);
  common::log::write("[perm] 启动期输入监控快照: granted={}", granted);
}

// Files only: the database does not exist yet.
std::shared_ptr<core::TelemetryService> append_startup_trace(const std::optional<std::filesystem::path>& data_dir) {
  auto telemetry = std::make_shared<core::TelemetryService>(core::telemetry_log_dir_in(data_dir));
  core::append_startup_trace(*telemetry);
  return telemetry;
}

}  // namespace

// `async_runtime` and `started` are captured by reference and must outlive the hook; the desktop
// is shared and the options are copied.
framework::SetupHook make_setup_hook(common::AsyncRuntime& async_runtime, StartedServices& started,
                                     std::shared_ptr<platform::HostDesktop> desktop, SetupOptions options) {
  return [&async_runtime, &started, desktop = std::move(desktop), options](const framework::AppHandle& app)
             -> std::expected<void, std::string> {
    platform::macos::launch::apply_initial_main_window_visibility(app, *desktop, options.launched_at_login);
    app.manage(std::make_shared<app::commands::ApprovedAttachmentPaths>());
    app.manage(std::make_shared<app::tray_popup::TrayPopupState>());
    app::bootstrap::listen_for_deep_links(app);
    snapshot_input_monitoring(*desktop);
    // Missing files are only logged; the start-up resolves the folder again for its own reads.
    adapters::log_config_folder_check(adapters::RuntimeConfigPaths::resolve());
    const auto data_dir = common::user_data_dir_from_environment();
    auto startup_telemetry = append_startup_trace(data_dir);
    // Assigned to the caller's object because the services must outlive this call:
    // `stop_application` later stops them through such an object and then clears it.
    started = app::bootstrap::bootstrap(app, std::move(startup_telemetry), async_runtime,
                                        {.user_data_dir = data_dir, .desktop = desktop});
    return {};
  };
}

}  // namespace talvoro::main
