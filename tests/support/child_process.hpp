#pragma once

// Runs a program as a user would start it, with exactly the environment given, and collects what it
// wrote to standard output and standard error.

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::testing {

struct ProcessOutcome {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string output;  // standard output and standard error, interleaved as written
};

// `environment` holds "NAME=value" entries; nothing else of this process's environment is passed on.
ProcessOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& environment);

}  // namespace talvoro::testing
