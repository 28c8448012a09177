#pragma once

// The folder of configuration files shipped with the application, and the readers of its files.
// Every operation reads the files anew and keeps nothing; none of them ends the start-up: failures come
// back as error texts (or, for the dictionaries, as skipped files) and the caller goes on with empty data.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/dict_entry.hpp"
#include "core/domain_models/error_definition.hpp"
#include "core/domain_models/route_rules.hpp"

namespace talvoro::adapters {

class RuntimeConfigPaths {
 public:
  explicit RuntimeConfigPaths(std::filesystem::path configs_dir) : configs_dir_(std::move(configs_dir)) {}

  // The configs folder of the running executable; never fails.
  static RuntimeConfigPaths resolve();

  // The configs folder for an executable at `executable` (nothing: the path could not be had). Tried in
  // this order: the bundle's Contents/Resources/configs, "configs" beside the executable, "configs" in
  // the fifth ancestor of the executable's folder (a development checkout); otherwise "configs" beside
  // the executable, whether it exists or not.
  static RuntimeConfigPaths resolve_for_executable(const std::optional<std::filesystem::path>& executable);

  const std::filesystem::path& configs_dir() const { return configs_dir_; }

  // Success, or one "配置文件缺失: {path}" per missing required file, in a fixed order.
  std::expected<void, std::vector<std::string>> validate() const;

  // The whole text of a file of the folder, or "读取配置 {path} 失败: {reason}".
  std::expected<std::string, std::string> read_config(std::string_view name) const;

  // "process_map.yaml": the entries in file order.
  std::expected<std::vector<core::ProcessMapEntry>, std::string> load_process_map() const;

  // "browser_title_rules.yaml", unsorted (the router orders the rules).
  std::expected<core::BrowserTitleRulesConfig, std::string> load_browser_title_rules() const;

  // The entries of every "*.yaml" / "*.yml" file of the "dictionary" folder, files in listing order;
  // a file that cannot be read or parsed is skipped with a log line.
  std::vector<core::DictEntry> load_all_dictionaries() const;

  // "error_codes.yaml" as a catalogue from code to definition.
  std::expected<core::ErrorCatalogue, std::string> load_error_codes() const;

 private:
  std::filesystem::path configs_dir_;
};

// What the start-up's setup hook logs about the folder: where it is, and which required files are
// missing ("[config] ⚠ …" per file) or that all of them are there. Start-up goes on either way.
void log_config_folder_check(const RuntimeConfigPaths& paths);

}  // namespace talvoro::adapters
