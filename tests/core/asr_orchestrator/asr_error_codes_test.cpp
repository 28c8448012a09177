/*
 * Checks three ways of reading an error code out of text, from strict to loose. The hard-error
 * test compares the text as it stands, the registered-code functions trim it first, and the
 * classifier searches for a code inside a longer message. The two label functions answer with a
 * fixed word when they find none.
 */
#include "core/asr_orchestrator/asr_error_codes.hpp"

#include <gtest/gtest.h>

#include "core/asr_orchestrator/asr_orchestrator.hpp"

namespace talvoro::core {
namespace {

TEST(AsrErrorCodes, HardCodesAreComparedExactly) {
  for (const std::string_view hard :
       {"ERR_SEC_001", "ERR_ASR_002", "ERR_ASR_005", "ERR_ASR_006", "ERR_ASR_007", "ERR_ASR_010", "ERR_ASR_011"}) {
    EXPECT_TRUE(AsrOrchestrator::is_hard_error(hard)) << hard;
  }
  // Blanks or brackets around a hard code make it soft here, so a caller has to pass the bare
  // code.
  for (const std::string_view soft : {"ERR_ASR_001", "ERR_ASR_003", "ERR_ASR_009", "ERR_SEC_002", " ERR_ASR_007",
                                      "ERR_ASR_007 ", "err_asr_007", "ERR_ASR_07", "[ERR_ASR_007]", ""}) {
    EXPECT_FALSE(AsrOrchestrator::is_hard_error(soft)) << soft;
  }
}

TEST(AsrErrorCodes, RegisteredCodesAreTrimmedElevenByteCodesWithThreeDigits) {
  struct Case {
    std::string_view text;
    std::optional<std::string> registered;
  };
  const Case cases[] = {
      {"ERR_ASR_007", "ERR_ASR_007"},
      {"  ERR_ASR_007\t", "ERR_ASR_007"},
      {"\u3000ERR_SEC_001\u3000", "ERR_SEC_001"},  // ideographic space is white space
      {"ERR_ASR_07", std::nullopt},
      {"err_asr_007", std::nullopt},
      {"ERR_ASR_0071", std::nullopt},
      {"ERR_AUD_001", std::nullopt},
      {"ERR_ASR_00x", std::nullopt},
      {"ERR_ASR_\uFF10\uFF10\uFF17", std::nullopt},  // full-width digits are not ASCII digits
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_registered_error_code(c.text), c.registered) << c.text;
    EXPECT_EQ(safe_stream_error_code_label(c.text), c.registered.value_or("unregistered")) << c.text;
  }
  EXPECT_EQ(safe_registered_error_code(std::nullopt), std::nullopt);
}

TEST(AsrErrorCodes, ClassifyLooksOnlyAtTheFirstOccurrenceOfEachPrefix) {
  struct Case {
    std::string_view text;
    std::string_view label;
  };
  // A first occurrence without three digits is not made good by a later one of the same prefix,
  // though the other prefix may still match. ERR_ASR_ wins over ERR_SEC_ even when it stands
  // later, and a fourth digit is cut off.
  const Case cases[] = {
      {"[ERR_ASR_009] 下行消息解析失败", "ERR_ASR_009"},
      {"failed [ERR_SEC_001]", "ERR_SEC_001"},
      {"ERR_ASR_12 then ERR_ASR_123", "unknown"},
      {"ERR_ASR_12 then ERR_SEC_001", "ERR_SEC_001"},
      {"ERR_SEC_001 and ERR_ASR_002", "ERR_ASR_002"},
      {"ERR_ASR_0123", "ERR_ASR_012"},
      {"ERR_ASR_", "unknown"},
      {"err_asr_001", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error_code_label(c.text), c.label) << c.text;
  }
}

}  // namespace
}  // namespace talvoro::core
