#include "app/bootstrap/bootstrap.hpp"

#include "app/bootstrap/database_startup.hpp"
#include "common/log.hpp"
#include "core/help_me_do_task_manager/in_memory_help_me_do_task_manager.hpp"
#include "core/result_center/in_memory_result_center.hpp"
#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"
#include "core/telemetry_service/telemetry_log_dir.hpp"

namespace talvoro::app::bootstrap {
namespace {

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
  services.dictionary = std::make_shared<core::SharedDictionary>(core::build_runtime_dictionary(services.dictionary_entries));
  if (auto error_codes = paths.load_error_codes()) {
    common::log::write("[bootstrap] 错误码定义加载: {} 条", error_codes->size());
    services.error_codes = std::move(*error_codes);
  } else {
    common::log::write("[bootstrap] ⚠ 错误码定义加载失败: {}", error_codes.error());
  }
}

// With a database the traces and errors also become rows, and the history service exists.
void create_telemetry_and_history(const BootstrapInputs& inputs, BootstrappedServices& services) {
  const std::filesystem::path telemetry_dir =
      inputs.telemetry_dir ? *inputs.telemetry_dir : core::telemetry_log_dir_in(inputs.user_data_dir);
  services.telemetry = std::make_shared<core::TelemetryService>(telemetry_dir, services.database);
  services.telemetry->set_error_codes(services.error_codes);
  if (services.database) {
    services.history = std::make_shared<core::HistoryService>(services.database);
  }
}

// The user's entries join the runtime dictionary before the first dictation; a failure leaves the files'.
void create_user_dictionary(BootstrappedServices& services) {
  if (!services.database) {
    return;
  }
  services.user_dictionary = std::make_shared<core::StoredUserDictionaryService>(
      services.database, services.dictionary_entries, services.dictionary);
  if (auto refreshed = services.user_dictionary->refresh_runtime_blocking(); !refreshed) {
    common::log::write("[bootstrap] user dictionary load failed: {}", refreshed.error());
  }
}

}  // namespace

BootstrappedServices bootstrap(const BootstrapInputs& inputs) {
  BootstrappedServices services;
  const adapters::RuntimeConfigPaths config_paths =
      inputs.config_paths ? *inputs.config_paths : adapters::RuntimeConfigPaths::resolve();
  load_configuration_files(config_paths, services);

  services.database = open_database_or_degrade(inputs.user_data_dir, config_paths, inputs.database_options);
  create_telemetry_and_history(inputs, services);
  create_user_dictionary(services);

  // In degraded mode the preferences are the defaults, changed in memory only: nothing is loaded.
  services.preferences = std::make_shared<core::PreferencesService>(services.database);
  if (services.database) {
    services.preferences->load_initial_blocking();
  }
  services.proxy = start_proxy_services(services.preferences->current().region, services.database.get(), inputs.env);
  services.credentials = start_credential_services();
  services.help_me_do_tasks = std::make_shared<core::InMemoryHelpMeDoTaskManager>();
  services.result_center = std::make_shared<core::InMemoryResultCenter>();
  services.desktop = inputs.desktop ? inputs.desktop : std::make_shared<platform::HostDesktop>();
  return services;
}

}  // namespace talvoro::app::bootstrap
