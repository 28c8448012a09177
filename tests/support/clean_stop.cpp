/*
 * Judges a finished run by its exit and by the files still on disk; the leftovers are gathered
 * into a list rather than a yes or no, so that a failure names each one.
 */
#include "support/clean_stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvoro::testing {

std::vector<std::filesystem::path> files_a_stop_removes(const std::filesystem::path& home,
                                                        const std::filesystem::path& bridge_socket) {
  const auto data = home / ".local" / "share" / "dictavo";
  std::vector<std::filesystem::path> left;
  // SQLite deletes the -wal and -shm files when its last connection closes cleanly, so either one
  // still there points to a database that was not closed.
  for (const auto& file : {data / "app.db-wal", data / "app.db-shm", bridge_socket,
                           home / "run" / "com.quenmarlow.cn" / "single-instance.sock"}) {
    if (std::filesystem::exists(file)) {
      left.push_back(file);
    }
  }
  return left;
}

void expect_a_clean_stop(const ProcessOutcome& outcome, const std::filesystem::path& home,
                         const std::filesystem::path& bridge_socket) {
  EXPECT_FALSE(outcome.timed_out) << "still running " << kStopBound.count() << " s after the signal\n"
                                  << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal << "\n" << outcome.output;
  EXPECT_THAT(files_a_stop_removes(home, bridge_socket), ::testing::IsEmpty()) << outcome.output;
}

}  // namespace talvoro::testing
