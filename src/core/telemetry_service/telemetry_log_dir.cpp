#include "core/telemetry_service/telemetry_log_dir.hpp"

#include "common/app_data_folders.hpp"
#include "common/storage_location.hpp"

namespace talvoro::core {

common::PrivateFolder telemetry_log_dir_in(const std::optional<std::filesystem::path>& app_data_dir) {
  return common::app_telemetry_folder(app_data_dir.value_or(std::filesystem::path(".")));
}

common::PrivateFolder telemetry_log_dir() { return telemetry_log_dir_in(common::user_data_dir_from_environment()); }

}  // namespace talvoro::core
