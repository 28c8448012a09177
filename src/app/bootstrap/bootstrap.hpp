#pragma once

// The back-end services the start-up creates, and its steps that create them: the configuration
// files, the database (or none: degraded mode), telemetry, history and the user dictionary, the
// preferences, the voice-proxy route and tokens, the credential store, the task lists. No step fails:
// every failure is logged and start-up goes on with empty data, defaults or without the feature. The
// whole ordered sequence is `bootstrap` (startup_sequence.hpp).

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
#include "platform/windows/text_input/clipboard.hpp"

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
  // The desktop's general pasteboard, shared by the injector and the clipboard commands; it keeps the
  // desktop alive while any of them holds it.
  std::shared_ptr<platform::Clipboard> clipboard;
};

// The process map, the browser-title rules, the dictionaries (and the runtime dictionary over them)
// and the error codes; an unreadable file is logged and leaves its item empty.
void load_configuration_files(const adapters::RuntimeConfigPaths& paths, BootstrappedServices& services);

// Telemetry over the database when there is one, files only otherwise, given the error codes.
void create_telemetry(const BootstrapInputs& inputs, BootstrappedServices& services);

// With a database only: history, and the user dictionary, whose entries join the runtime dictionary.
void create_history_and_user_dictionary(BootstrappedServices& services);

// With a database loaded from the settings table; without one the defaults, changed in memory only.
void create_preferences(BootstrappedServices& services);

// What the normal start makes over the open database, in its order: telemetry, history and the user
// dictionary, the preferences, and the proxy endpoint of the preferred region.
void create_database_services(const BootstrapInputs& inputs, BootstrappedServices& services);

// The objects without effects of their own: the route and tokens, the rollout flag, the credential
// store with its lock, the help-me-do tasks, the result center, the desktop and its pasteboard.
void create_shared_objects(const BootstrapInputs& inputs, BootstrappedServices& services);

// The services alone, without the runtime, the triggers and the polls: the configuration files, the
// database or the degraded mode, and what is made over them. For hosts that serve page commands
// without the whole start-up.
BootstrappedServices create_services(const BootstrapInputs& inputs);

}  // namespace talvoro::app::bootstrap
