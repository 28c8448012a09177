#include "main/entry_point.hpp"

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/standard_descriptors.hpp"
#include "core/http_client/system_trust_store.hpp"
#include "framework/application.hpp"
#include "main/run_app.hpp"
#include "main/stop_signals.hpp"
#include "main/usage.hpp"

namespace talvoro::main {

void run_main(int argc, char** argv, ContextFactory context_factory) {
  common::hold_standard_descriptors_or_end("talvoro");
  // Before any thread starts, so that only the watch receives the stop signals; the watch as soon as it
  // can write its lines, so that no step of the start holds a signal back. An output whose reader has
  // gone costs the log its lines (common/log.hpp), not the process: a program started from here gets
  // the default back where it matters (the PDF renderer's child).
  block_stop_signals();
  std::signal(SIGPIPE, SIG_IGN);
  common::log::init_library_logging();
  const StopSignalWatch stop_signals = StopSignalWatch::start();
  auto options = parse_command_line(argc, argv);
  if (!options) {
    std::fputs(fmt::format("talvoro: {}\n\n{}", options.error(), usage_text()).c_str(), stderr);
    framework::end_process(2);
  }
  if (options->action != EntryAction::Run) {
    const auto text = options->action == EntryAction::ShowHelp ? usage_text() : version_text();
    std::fputs(text.c_str(), stdout);
    framework::end_process(0);
  }
  // Every TLS client shares the store; it loads while the application is assembled and started. The
  // process always ends through `end_process`, so the detached thread never meets library teardown.
  core::http::prewarm_system_trust_store_in_background();
  options->context_factory = std::move(context_factory);
  options->stop_signals = stop_signals;
  framework::end_process(run_app(std::move(*options)));
}

}  // namespace talvoro::main
