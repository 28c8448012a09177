// The programs the tests start: a sanitizer build's options reach them, and a sanitizer report one of
// them writes fails the test that started it, with the report's opening lines in the failure.

#include "support/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/sanitizer_report.hpp"

// Checks the helpers that start child programs in two stages. First come the functions that build
// a child's environment, which take the wanted entries plus a null-terminated parent array and
// return a new list. Then comes the scan of a child's output for a sanitizer report, tested first
// on plain strings and then through real shell children, whose reports must surface as failures in
// the test that started them. This process's own environment, declared here, serves as the parent
// array when a real child's environment is compared.
extern char** environ;

namespace talvoro::testing {
namespace {

using ::testing::ElementsAre;

// Inherited entries follow the child's own, in the parent's order. The child's TSAN_OPTIONS wins
// over the parent's, and LSAN_OPTIONS_X stays out because the name must match in full up to the
// equals sign. A null parent adds nothing.
TEST(SanitizerOptions, PassOnWhereTheTestSetsNoneOfItsOwn) {
  const char* const parent[] = {"PATH=/usr/bin",       "ASAN_OPTIONS=halt_on_error=1", "TSAN_OPTIONS=parent=1",
                                "UBSAN_OPTIONS=print_stacktrace=1", "LSAN_OPTIONS_X=1", "LSAN_OPTIONS=suppressions=a", nullptr};
  EXPECT_THAT(with_sanitizer_options({"HOME=/h", "TSAN_OPTIONS=own=1"}, parent),
              ElementsAre("HOME=/h", "TSAN_OPTIONS=own=1", "ASAN_OPTIONS=halt_on_error=1",
                          "UBSAN_OPTIONS=print_stacktrace=1", "LSAN_OPTIONS=suppressions=a"));
  EXPECT_THAT(with_sanitizer_options({"HOME=/h"}, nullptr), ElementsAre("HOME=/h"));
}

// A library preloaded before a sanitizer's runtime is allowed for, keeping the options already there.
TEST(SanitizerOptions, AllowAPreloadedLibrary) {
  // The ASAN_OPTIONS entry is rebuilt and placed last, after LD_PRELOAD, with the link order check
  // appended after a colon.
  const char* const parent[] = {"ASAN_OPTIONS=halt_on_error=1", "LSAN_OPTIONS=suppressions=a", nullptr};
  EXPECT_THAT(with_preloaded_library({"HOME=/h"}, "/lib/slow.so", parent),
              ElementsAre("HOME=/h", "LSAN_OPTIONS=suppressions=a", "LD_PRELOAD=/lib/slow.so",
                          "ASAN_OPTIONS=halt_on_error=1:verify_asan_link_order=0"));
  // The child's own value is the one extended, so the parent's halt_on_error=1 does not appear.
  EXPECT_THAT(with_preloaded_library({"ASAN_OPTIONS=own=1"}, "/lib/slow.so", parent),
              ElementsAre("LSAN_OPTIONS=suppressions=a", "LD_PRELOAD=/lib/slow.so",
                          "ASAN_OPTIONS=own=1:verify_asan_link_order=0"));
  // With no options to extend, the value has no leading colon.
  EXPECT_THAT(with_preloaded_library({}, "/lib/slow.so", nullptr),
              ElementsAre("LD_PRELOAD=/lib/slow.so", "ASAN_OPTIONS=verify_asan_link_order=0"));
}

// The child's whole environment is the given one, a voice service unless it names one, and this
// process's sanitizer options, if any.
TEST(SanitizerOptions, ReachTheProgram) {
  // env prints its environment one entry per line in order, so this compares order as well as
  // content. The voice service entry is computed once for the child and again below, so both calls
  // must give the same address and port.
  const auto outcome = run_program("/usr/bin/env", {"HOME=/h"});
  std::string expected;
  for (const auto& entry : with_sanitizer_options(with_local_voice_service({"HOME=/h"}), environ)) {
    expected += entry + "\n";
  }
  EXPECT_EQ(outcome.output, expected);
}

// A program started by a test finds the voice service on this machine, unless the test names it.
TEST(LocalVoiceService, StandsInUnlessTheEnvironmentNamesOne) {
  const auto added = with_local_voice_service({"HOME=/h"});
  // Stops the test here if the size is wrong, since added[1] is read below.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], "HOME=/h");
  EXPECT_THAT(added[1], ::testing::MatchesRegex(R"(PROXY_URL=http://127\.0\.0\.1:[0-9]+)"));
  // Any one of the three names suffices to leave the list untouched, and an empty PROXY_URL still
  // counts as naming one.
  for (const std::vector<std::string>& named :
       {std::vector<std::string>{"PROXY_URL=http://voice.test"}, {"HOME=/h", "PROXY_URL_CN=http://cn.voice.test"},
        {"PROXY_URL_INTL=http://intl.voice.test"}, {"PROXY_URL="}}) {
    EXPECT_EQ(with_local_voice_service(named), named);
  }
}

struct ReportCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only characters that are
  // valid there.
  const char* label;
  std::string output;
  // Holds no value when the output must not be taken for a report.
  std::optional<std::string> report;
};

class SanitizerReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SanitizerReport, IsFoundFromItsFirstLine) { EXPECT_EQ(sanitizer_report(GetParam().output), GetParam().report); }

// Both ends are included, and a start above the end gives an empty string.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int line = from; line <= to; ++line) {
    out += "    #" + std::to_string(line) + " frame\n";
  }
  return out;
}

// The report starts at its own first line, so the row of equals signs before the thread case is
// dropped, and a missing final newline is added. In the cut case, 31 lines go in and 16 come out:
// the heading and frames 1 to 15. The "none" case shows that the words ERROR and Sanitizer, or a
// bare process prefix, are not enough.
INSTANTIATE_TEST_SUITE_P(
    Outputs, SanitizerReport,
    ::testing::Values(
        ReportCase{"address",
                   "[bootstrap] started\n==81==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n"
                   "    #0 0x5 in f a.cpp:3\n",
                   "==81==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n    #0 0x5 in f a.cpp:3\n"},
        ReportCase{"leak", "\n==9==ERROR: LeakSanitizer: detected memory leaks\n",
                   "==9==ERROR: LeakSanitizer: detected memory leaks\n"},
        ReportCase{"thread", "==================\nWARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 8",
                   "WARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 8\n"},
        ReportCase{"undefined", "x\nsrc/a.cpp:7:3: runtime error: signed integer overflow\n",
                   "src/a.cpp:7:3: runtime error: signed integer overflow\n"},
        ReportCase{"cut", "==3==ERROR: AddressSanitizer: SEGV\n" + numbered_lines(1, 30),
                   "==3==ERROR: AddressSanitizer: SEGV\n" + numbered_lines(1, 15)},
        ReportCase{"none", "[bootstrap] ERROR: Sanitizer words in an ordinary line\n==1== note\n", std::nullopt},
        ReportCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// What a sanitizer writes when it stops a program, here written by a shell.
const std::vector<std::string> kReportingChild{
    "-c", "echo '[bootstrap] started'; echo '==42==ERROR: AddressSanitizer: heap-use-after-free' >&2; exit 1"};

// The macro wants exactly one non-fatal failure containing this text, so the child's exit status
// of 1 must not add another. The report follows the heading directly, which shows that the earlier
// "[bootstrap] started" line was left out.
TEST(ChildSanitizerReport, FailsTheTestThatRanTheProgram) {
  EXPECT_NONFATAL_FAILURE((void)run_program("/bin/sh", {}, std::nullopt, std::nullopt, kReportingChild),
                          "sh wrote a sanitizer report:\n==42==ERROR: AddressSanitizer: heap-use-after-free");
}

TEST(ChildSanitizerReport, FailsTheTestThatWaitedForTheRunningProgram) {
  EXPECT_NONFATAL_FAILURE(
      {
        RunningProgram child("/bin/sh", kReportingChild, {});
        (void)child.wait();
      },
      "==42==ERROR: AddressSanitizer: heap-use-after-free");
}

// Nothing waits for the exit here, so the child object's destruction has to report. The inner
// braces end its life inside the macro's statement, where the failure is still caught.
TEST(ChildSanitizerReport, FailsTheTestThatLeftTheProgramToItsEnd) {
  EXPECT_NONFATAL_FAILURE(
      {
        RunningProgram child("/bin/sh", kReportingChild, {});
        (void)child.wait_for_line("==42==ERROR: AddressSanitizer: heap-use-after-free");
      },
      "==42==ERROR: AddressSanitizer: heap-use-after-free");
}

}  // namespace
}  // namespace talvoro::testing
