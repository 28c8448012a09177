// Entry point of the Talvoro back end: logging, then the application on the framework layer, which
// runs until it exits (SIGINT and SIGTERM end it with status 0).

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "common/log.hpp"
#include "framework/application.hpp"
#include "main/run_app.hpp"
#include "main/usage.hpp"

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
    std::fputs(fmt::format("talvoro: {}\n\n{}", options.error(), main::usage_text()).c_str(), stderr);
    framework::end_process(2);
  }
  if (options->action != main::EntryAction::Run) {
    const auto text = options->action == main::EntryAction::ShowHelp ? main::usage_text() : main::version_text();
    std::fputs(text.c_str(), stdout);
    framework::end_process(0);
  }
  framework::end_process(main::run_app(std::move(*options)));
}
