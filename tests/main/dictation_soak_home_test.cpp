// Runs the dictation soak, which drives the program's whole dictation road in one process over a data
// folder of its own (bench/dictation_road.hpp), as a user runs it by hand, and looks at the home and
// temporary folders it was given: every file the road writes, the database and each telemetry file
// alike, stays in the road's own folder, which is gone when the soak ends.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(DictationSoakTest, LeavesTheHomeAndTheTemporaryFolderItRunsWithEmpty) {
#ifndef TALVORO_SOAK_EXECUTABLE
  GTEST_SKIP() << "the soak is built with the benchmarks, which this build leaves out";
#else
  struct Case {
    std::string label;
    bool data_home = false;  // XDG_DATA_HOME set too
  };
  for (const Case& run : {Case{"HOME alone"}, Case{"HOME and XDG_DATA_HOME", true}}) {
    SCOPED_TRACE(run.label);
    const TempDir home;
    const TempDir data_home;
    const TempDir temporary;
    std::vector<std::string> environment{"HOME=" + home.path().string(), "TMPDIR=" + temporary.path().string()};
    if (run.data_home) {
      environment.push_back("XDG_DATA_HOME=" + data_home.path().string());
    }
    // Three streamed dictations, no stalled stream.
    const auto outcome = run_program(TALVORO_SOAK_EXECUTABLE, environment, std::nullopt, std::nullopt, {"3", "0"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_THAT(outcome.output, HasSubstr("none lost, none stuck"));
    EXPECT_THAT(outcome.output, HasSubstr("pasted               3")) << "the dictations ran to their paste";
    EXPECT_THAT(names_in(home.path()), IsEmpty());
    EXPECT_THAT(names_in(data_home.path()), IsEmpty());
    EXPECT_THAT(names_in(temporary.path()), IsEmpty()) << "the road's own folder is removed at the end";
  }
#endif
}

}  // namespace
}  // namespace talvoro::testing
