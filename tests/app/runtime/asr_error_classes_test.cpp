// Which code a recognition error text carries, and which codes end a task silently.

#include <gtest/gtest.h>

#include "app/runtime/asr_error_classes.hpp"

namespace talvoro::app {
namespace {

// Tables of texts and codes drive two independent checks: one turns a recognition error text into
// a code, the other says whether a code is silent. A text with neither a usable bracketed code nor
// a known word falls back to ERR_ASR_008, and so does an empty one.
struct ClassifyCase {
  std::string_view error;
  std::string_view code;
};

// A complete bracketed code wins wherever it stands in the text. Without one the words decide
// regardless of case, so TIMEOUT and timeout give the same code.
TEST(ClassifyAsrErrorTest, FindsTheBracketedCodeElseJudgesTheWords) {
  const ClassifyCase cases[] = {
      {"[ERR_ASR_009] unreadable message", "ERR_ASR_009"},
      {"stream closed by server [ERR_ASR_010]", "ERR_ASR_010"},
      {"[ERR_SEC_001]", "ERR_SEC_001"},
      // Too short inside the brackets: the words decide.
      {"[ERR_A1] connect refused", "ERR_ASR_003"},
      {"[ERR_ASR_009 never closed", "ERR_ASR_008"},
      {"upstream TIMEOUT", "ERR_ASR_001"},
      {"请求超时", "ERR_ASR_001"},
      {"connect timeout", "ERR_ASR_001"},  // time-outs are tested first
      {"service unavailable", "ERR_ASR_003"},
      {"DNS lookup failed", "ERR_ASR_003"},
      {"network is down", "ERR_ASR_003"},
      {"HTTP 403", "ERR_SEC_001"},
      {"401", "ERR_SEC_001"},
      {"Forbidden", "ERR_SEC_001"},
      {"", "ERR_ASR_008"},
      {"something odd", "ERR_ASR_008"},
  };
  for (const ClassifyCase& row : cases) {
    EXPECT_EQ(classify_asr_error(row.error), row.code) << row.error;
  }
}

TEST(IsSilentNoSpeechCodeTest, OnlyTheExactSilentCodes) {
  for (std::string_view code : {"ERR_ASR_002", "ERR_ASR_004", "ERR_ASR_006", "ERR_AUD_001", "ERR_AUD_002"}) {
    EXPECT_TRUE(is_silent_no_speech_code(code)) << code;
  }
  // The match is exact: lower case or one trailing space is enough to make a code not silent.
  for (std::string_view code : {"err_asr_002", "ERR_ASR_002 ", "ERR_ASR_001", "ERR_AUD_003", ""}) {
    EXPECT_FALSE(is_silent_no_speech_code(code)) << code;
  }
}

}  // namespace
}  // namespace talvoro::app
