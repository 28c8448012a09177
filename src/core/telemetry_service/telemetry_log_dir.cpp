/*
 * Falls back to the relative folder "." when no data folder is given; `app_telemetry_folder`
 * decides the rest.
 */
#include "core/telemetry_service/telemetry_log_dir.hpp"

#include "common/app_data_folders.hpp"

namespace talvoro::core {

common::PrivateFolder telemetry_log_dir_in(const std::optional<std::filesystem::path>& app_data_dir) {
  return common::app_telemetry_folder(app_data_dir.value_or(std::filesystem::path(".")));
}

}  // namespace talvoro::core
