// The records of libraries that log through spdlog (the audio library's diagnostics among them) reach
// standard error as the program's own lines do.

#include "common/log.hpp"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace talvoro::common::log {
namespace {

// In a fresh start of this test program, whose main sets up the library logging as `talvoro`'s does;
// its standard error is what the test reads.
[[noreturn]] void log_a_library_record() {
  spdlog::error("[test] a library's record");
  std::_Exit(flush_within(std::chrono::seconds(5)) ? 0 : 1);
}

TEST(LibraryLoggingTest, ALibraryRecordReachesStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log_a_library_record(), ::testing::ExitedWithCode(0), "\\[test\\] a library's record");
}

}  // namespace
}  // namespace talvoro::common::log
