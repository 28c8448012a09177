#include "main/startup_hook.hpp"

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "app/bootstrap/app_services_registration.hpp"
#include "app/bootstrap/deep_links.hpp"
#include "app/bootstrap/tray.hpp"
#include "app/tray_popup/tray_popup_state.hpp"
#include "common/storage_location.hpp"

namespace talvoro::main {

framework::SetupHook make_setup_hook(common::AsyncRuntime& async_runtime, StartedServices& started,
                                     std::shared_ptr<platform::HostDesktop> desktop) {
  return [&async_runtime, &started, desktop = std::move(desktop)](const framework::AppHandle& app)
             -> std::expected<void, std::string> {
    app.manage(std::make_shared<app::tray_popup::TrayPopupState>());
    app::bootstrap::listen_for_deep_links(app);
    // The configuration folder is checked once up front (missing files are only logged); the
    // bootstrap resolves it again for its own reads.
    adapters::log_config_folder_check(adapters::RuntimeConfigPaths::resolve());
    started.services = app::bootstrap::bootstrap(
        {.user_data_dir = common::user_data_dir_from_environment(), .desktop = desktop});
    started.runtime = app::bootstrap::start_runtime(*started.services, async_runtime, app);
    started.triggers = app::bootstrap::start_triggers(
        *started.services, {started.runtime->command_sender, started.runtime->recording_state}, async_runtime, app);
    app::bootstrap::register_app_services(
        app, app::bootstrap::make_app_services(app, *started.services, *started.runtime, *started.triggers));
    app::bootstrap::setup_tray(app);
    app::bootstrap::setup_dock_reopen(app);
    return {};
  };
}

}  // namespace talvoro::main
