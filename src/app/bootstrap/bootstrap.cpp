/*
 * Fills one BootstrappedServices step by step, each step reading what earlier ones left in it.
 * create_services runs the whole order: objects that need no files, configuration files, database,
 * the services over it, and last the inputs of the config poll. The order matters: telemetry takes
 * the loaded error codes and the database, the user dictionary takes the loaded entries, and the
 * region endpoint needs both the route and the preferences.
 */
#include "app/bootstrap/bootstrap.hpp"

#include "app/bootstrap/database_startup.hpp"
#include "common/log.hpp"
#include "core/help_me_do_task_manager/in_memory_help_me_do_task_manager.hpp"
#include "core/result_center/in_memory_result_center.hpp"
#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"
#include "core/telemetry_service/telemetry_log_dir.hpp"
#include "platform/macos/clipboard/mac_clipboard.hpp"

namespace talvoro::app::bootstrap {

void load_configuration_files(const adapters::RuntimeConfigPaths& paths, BootstrappedServices& services) {
  if (auto process_map = paths.load_process_map()) {
    services.process_map = std::move(*process_map);
  } else {
    common::log::write("[bootstrap] ⚠ 进程映射表加载失败: {}", process_map.error());
  }
  if (auto title_rules = paths.load_browser_title_rules()) {
    services.browser_title_rules = std::move(*title_rules);
  } else {
    common::log::write("[bootstrap] ⚠ 浏览器标题规则加载失败: {}", title_rules.error());
  }
  services.dictionary_entries = paths.load_all_dictionaries();
  // The entries are passed without a move because the user dictionary is later built from the same
  // list and this same shared dictionary.
  services.dictionary = std::make_shared<core::SharedDictionary>(core::build_runtime_dictionary(services.dictionary_entries));
  if (auto error_codes = paths.load_error_codes()) {
    // The count is read before the next line moves the catalogue out of the result.
    common::log::write("[bootstrap] 错误码定义加载: {} 条", error_codes->size());
    services.error_codes = std::move(*error_codes);
  } else {
    common::log::write("[bootstrap] ⚠ 错误码定义加载失败: {}", error_codes.error());
  }
}

void create_telemetry(const BootstrapInputs& inputs, BootstrappedServices& services) {
  const common::PrivateFolder telemetry_dir = inputs.telemetry_dir ? common::PrivateFolder(*inputs.telemetry_dir)
                                                                    : core::telemetry_log_dir_in(inputs.user_data_dir);
  services.telemetry = std::make_shared<core::TelemetryService>(telemetry_dir, services.database);
  services.telemetry->set_error_codes(services.error_codes);
}

void create_history_and_user_dictionary(BootstrappedServices& services) {
  // Both pointers stay null here, so users of history and the user dictionary have to check them.
  if (!services.database) {
    return;
  }
  services.history = std::make_shared<core::HistoryService>(services.database);
  services.user_dictionary = std::make_shared<core::StoredUserDictionaryService>(
      services.database, services.dictionary_entries, services.dictionary);
  // A failed refresh is only logged: the service stays set, unlike in degraded mode.
  if (auto refreshed = services.user_dictionary->refresh_runtime_blocking(); !refreshed) {
    common::log::write("[bootstrap] user dictionary load failed: {}", refreshed.error());
  }
}

void create_preferences(BootstrappedServices& services) {
  services.preferences = std::make_shared<core::PreferencesService>(services.database);
  if (services.database) {
    services.preferences->load_initial_blocking();
  }
}

namespace {

// The clipboard refers to the desktop it drives; its handle holds a share of that desktop too.
std::shared_ptr<platform::Clipboard> pasteboard_of(std::shared_ptr<platform::HostDesktop> desktop) {
  // Members are destroyed in reverse order, so the clipboard goes before the share of the desktop
  // it refers to.
  struct DesktopClipboard {
    std::shared_ptr<platform::HostDesktop> desktop;
    platform::MacClipboard clipboard;
  };
  // Taken before the move below, which leaves the parameter null by the time the clipboard is
  // built. The reference stays good because moving the pointer does not move the desktop.
  platform::HostDesktop& model = *desktop;
  auto held = std::make_shared<DesktopClipboard>(DesktopClipboard{std::move(desktop), platform::MacClipboard(model)});
  // The aliasing constructor: the result points at the clipboard member but counts as a share of
  // the whole holder, so the desktop lives as long as any copy.
  return std::shared_ptr<platform::Clipboard>(held, &held->clipboard);
}

}  // namespace

void create_shared_objects(const BootstrapInputs& inputs, BootstrappedServices& services) {
  services.proxy = create_proxy_services(inputs.env);
  services.credentials = start_credential_services();
  services.help_me_do_tasks = std::make_shared<core::InMemoryHelpMeDoTaskManager>();
  services.result_center = std::make_shared<core::InMemoryResultCenter>();
  services.desktop = inputs.desktop ? inputs.desktop : std::make_shared<platform::HostDesktop>();
  services.clipboard = pasteboard_of(services.desktop);
}

void create_database_services(const BootstrapInputs& inputs, BootstrappedServices& services) {
  create_telemetry(inputs, services);
  create_history_and_user_dictionary(services);
  create_preferences(services);
  // The preferences exist even without a database, so a region can be read here in either mode.
  services.proxy.route->apply_region_proxy_endpoint(services.preferences->current().region);
}

BootstrappedServices create_services(const BootstrapInputs& inputs) {
  BootstrappedServices services;
  create_shared_objects(inputs, services);
  const adapters::RuntimeConfigPaths config_paths =
      inputs.config_paths ? *inputs.config_paths : adapters::RuntimeConfigPaths::resolve();
  load_configuration_files(config_paths, services);
  services.database = open_database_or_degrade(inputs.user_data_dir, config_paths, inputs.database_options);
  create_database_services(inputs, services);
  // Comes after the region endpoint is applied, since the base address is asked of that same
  // route; the database pointer is null in degraded mode.
  resolve_config_poll_inputs(services.proxy, services.database.get());
  return services;
}

}  // namespace talvoro::app::bootstrap
