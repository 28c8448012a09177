/*
 * Pairs the caller's data folder, unchanged, with a relative path that starts at the storage
 * namespace, so the namespace folder is part of what the private folder covers.
 */
#include "common/app_data_folders.hpp"

#include "common/storage_location.hpp"

namespace talvoro::common {

PrivateFolder app_data_folder(const std::filesystem::path& user_data_dir) {
  return {user_data_dir, app_storage_namespace()};
}

PrivateFolder app_telemetry_folder(const std::filesystem::path& user_data_dir) {
  return {user_data_dir, std::filesystem::path(app_storage_namespace()) / "telemetry"};
}

PrivateFolder app_update_folder(const std::filesystem::path& user_data_dir) {
  return {user_data_dir, std::filesystem::path(app_storage_namespace()) / "update"};
}

}  // namespace talvoro::common
