// Entry point of the Talvoro back end.

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "app/bootstrap/bootstrap.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"

int main() {
  using namespace talvoro;
  common::log::init_library_logging();

  // The configuration folder is checked once up front (missing files are only logged); the bootstrap
  // resolves it again for its own reads.
  adapters::log_config_folder_check(adapters::RuntimeConfigPaths::resolve());

  app::bootstrap::bootstrap({.user_data_dir = common::user_data_dir_from_environment()});
  return 0;
}
