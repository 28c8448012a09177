#pragma once

// A stop of `talvoro` seen from outside: on time, with status 0, its database closed and its sockets gone.

#include <chrono>
#include <filesystem>
#include <vector>

#include "support/child_process.hpp"

namespace talvoro::testing {

// The stop's bound as the README states it: the watchdog's 3 s, the exit guard's 1 s, and a loaded
// machine's margin.
inline constexpr auto kStopBound = std::chrono::seconds(5);

// The database's and both sockets' files the stop leaves of a program run with `home` as its home folder
// and `home`/run as its runtime folder: none once the database is closed and the sockets are gone.
std::vector<std::filesystem::path> files_a_stop_removes(const std::filesystem::path& home,
                                                        const std::filesystem::path& bridge_socket);

// A stop that ended within the stop's bound with status 0 and left none of the files above.
void expect_a_clean_stop(const ProcessOutcome& outcome, const std::filesystem::path& home,
                         const std::filesystem::path& bridge_socket);

}  // namespace talvoro::testing
