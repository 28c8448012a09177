#pragma once

// Assembling and running the application: the single-instance guard (unless VEKO_ALLOW_MULTI_INSTANCE
// is exactly "1"), the plugins in their fixed order, the page-command handler and the setup hook;
// then the generated context, built on its own thread, and the event loop on the calling (main) thread,
// followed by the stop (stop_sequence.hpp). Failures before the loop end the start-up with status 101.
// A stop signal at any step (the entry point watches them from before the first) ends the start at
// that step, with the stop's status 0.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "common/private_files.hpp"
#include "main/context_thread.hpp"
#include "main/stop_signals.hpp"

namespace talvoro::main {

inline constexpr int kStartupFailureStatus = 101;

// What the command line asks for: a run, or only the usage or the version printed.
enum class EntryAction { Run, ShowHelp, ShowVersion };

struct EntryOptions {
  EntryAction action = EntryAction::Run;
  std::vector<std::string> arguments;  // the command line, the program's name first
  std::string working_dir;
  // The local bridge, only when the command line names its socket ("--bridge <path>").
  std::optional<std::filesystem::path> bridge_socket;
  // "--launched-at-login": our autostart entry started the process at the user's login.
  bool launched_at_login = false;
  common::EnvLookup env = common::process_environment();
  ContextFactory context_factory;  // none: the generated context of this build
  // Where the updater puts a verified update (a plain folder converts: its last name is the
  // program's); none: the update folder in the program's own folder of the user's data folder.
  std::optional<common::PrivateFolder> update_install_dir{};
  // The stop signals, watched by the entry point from before the start's first step; a watch of
  // nothing for a run inside another program (a test).
  StopSignalWatch stop_signals{};
};

// Reads "--bridge <path>" (or "--bridge=<path>"), "--launched-at-login", "--help" / "-h" and
// "--version" / "-V"; every other
// argument is kept as given (deep links among them), except an unknown flag (an argument starting with
// "-"), which is refused.
std::expected<EntryOptions, std::string> parse_command_line(int argc, char** argv);

// The guard is skipped only for exactly "1".
bool multi_instance_allowed(const common::EnvLookup& env);

// Runs until the application exits; returns the status the process ends with.
int run_app(EntryOptions options);

}  // namespace talvoro::main
