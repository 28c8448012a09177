#pragma once

// Runs a program as a user would start it, with exactly the environment given, and collects what it
// wrote to standard output and standard error.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::testing {

struct ProcessOutcome {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string output;  // standard output and standard error, interleaved as written
};

// For a program that runs until it is told to stop: once it has written the whole line `line`, it is
// sent `signal`.
struct StopAfterLine {
  std::string line;
  int signal;
};

// `environment` holds "NAME=value" entries; nothing else of this process's environment is passed on.
// The program runs in `working_dir` when one is given, else in this process's working folder.
ProcessOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& environment,
                           const std::optional<StopAfterLine>& stop = std::nullopt,
                           const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// Runs a command-line tool (opusinfo, sox, …) with `arguments`, a plain PATH and the C locale.
ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace talvoro::testing
