#pragma once

// The ordered start-up of the back-end services, once per process: the configuration files, the
// database (or the degraded mode without it), the preferences, the voice-proxy route and tokens, the
// rollout flag's seed and the credential store. It never fails: every failure is
// logged and start-up goes on with empty data, defaults or without the feature.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "adapters/storage/database_manager.hpp"
#include "app/bootstrap/proxy_startup.hpp"
#include "common/environment.hpp"
#include "core/domain_models/dict_entry.hpp"
#include "core/domain_models/error_definition.hpp"
#include "core/domain_models/route_rules.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/history_service/history_service.hpp"
#include "core/preferences_service/preferences_service.hpp"
#include "core/result_center/result_center.hpp"
#include "core/dictionary_service/dictionary_service.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::app::bootstrap {

struct BootstrapInputs {
  // The user's data folder, read from the environment by the entry point; none: no database.
  std::optional<std::filesystem::path> user_data_dir{};
  // The configuration folder; none: resolved beside the running executable.
  std::optional<adapters::RuntimeConfigPaths> config_paths{};
  adapters::storage::DatabaseOpenOptions database_options{};
  // The telemetry folder; none: beside the database, under the data folder (or "." without one).
  std::optional<std::filesystem::path> telemetry_dir{};
  // Where the proxy addresses and machine tokens are read from.
  common::EnvLookup env = common::process_environment();
  // The desktop the platform modules drive; none: a new one.
  std::shared_ptr<platform::HostDesktop> desktop{};
};

// What the start-up built and hands on to the rest of the system.
struct BootstrappedServices {
  std::vector<core::ProcessMapEntry> process_map;
  core::BrowserTitleRulesConfig browser_title_rules;
  std::vector<core::DictEntry> dictionary_entries;
  // The runtime dictionary: the files' entries, then (with a database) the user's enabled entries.
  std::shared_ptr<core::SharedDictionary> dictionary;
  std::shared_ptr<core::UserDictionaryService> user_dictionary;  // null in degraded mode
  core::ErrorCatalogue error_codes;
  std::shared_ptr<adapters::storage::DatabaseManager> database;  // null in degraded mode
  std::shared_ptr<core::TelemetryService> telemetry;              // files only in degraded mode
  std::shared_ptr<core::HistoryService> history;                  // null in degraded mode
  std::shared_ptr<core::PreferencesService> preferences;
  std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks;  // shared by the runtime and the pages
  std::shared_ptr<core::ResultCenter> result_center;            // shared by the runtime and the pages
  ProxyServices proxy;
  CredentialServices credentials;
  std::shared_ptr<platform::HostDesktop> desktop;  // the key tap, focus and injection work on it
};

BootstrappedServices bootstrap(const BootstrapInputs& inputs);

}  // namespace talvoro::app::bootstrap
