// Entry point of the Talvoro back end: logging, then the application on the framework layer, which
// runs until it exits (SIGINT and SIGTERM end it with status 0).

#include <csignal>

#include "common/log.hpp"
#include "framework/application.hpp"
#include "main/run_app.hpp"

int main(int argc, char** argv) {
  using namespace talvoro;

  // Blocked before any thread starts, so every thread inherits the mask and only the application's
  // signal watcher receives the two signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  common::log::init_library_logging();

  auto options = main::parse_command_line(argc, argv);
  if (!options) {
    common::log::line(options.error());
    framework::end_process(2);
  }
  framework::end_process(main::run_app(std::move(*options)));
}
