// Entry point of the Talvoro back end: starts the services and the runtime loop, then runs until
// SIGINT or SIGTERM.

#include <csignal>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/log.hpp"
#include "common/storage_location.hpp"
#include "framework/app_handle.hpp"

int main() {
  using namespace talvoro;

  // Blocked before any thread starts, so every thread inherits the mask and only the wait below
  // receives the two signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  common::log::init_library_logging();

  // The configuration folder is checked once up front (missing files are only logged); the bootstrap
  // resolves it again for its own reads.
  adapters::log_config_folder_check(adapters::RuntimeConfigPaths::resolve());

  common::AsyncRuntime async_runtime;
  framework::AppHandle app_handle;
  const auto services = app::bootstrap::bootstrap({.user_data_dir = common::user_data_dir_from_environment()});
  const auto runtime = app::bootstrap::start_runtime(services, async_runtime, app_handle);

  int received = 0;
  sigwait(&stop_signals, &received);
  // The loop ends first and drops the runtime; the serial lane's queued writes then finish before the
  // pools stop; the services, and with them the database connection, go when `services` does.
  app::bootstrap::stop_runtime(runtime);
  async_runtime.shutdown();
  return 0;
}
