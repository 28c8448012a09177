#include "main/entry_point.hpp"

#include <csignal>

#include "common/log.hpp"
#include "framework/application.hpp"
#include "main/run_app.hpp"

namespace talvoro::main {

void run_main(int argc, char** argv, ContextFactory context_factory) {
  // Blocked before any thread starts, so every thread inherits the mask and only the application's
  // signal watcher receives the two signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  common::log::init_library_logging();

  auto options = parse_command_line(argc, argv);
  if (!options) {
    common::log::line(options.error());
    framework::end_process(2);
  }
  options->context_factory = std::move(context_factory);
  framework::end_process(run_app(std::move(*options)));
}

}  // namespace talvoro::main
