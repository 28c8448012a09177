/*
 * Pins what telemetry may carry in two places that can hold user text: an error message, and the
 * result word of a PerfTrace. The message rows are built by message_cases and run as a
 * parameterised suite, one named test per row. The result words run as one table inside a single
 * test, which compares whole traces. In both, accepted text must come back unchanged and refused
 * text must become a fixed placeholder.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "support/test_names.hpp"

namespace talvoro::core {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// 23 ideographs from a sentence, no punctuation.
const std::string kRunOf23 = "今天下午三点在会议室讨论第二季度产品路线和预算";

// The label becomes the test name, so it must differ from row to row: gtest stops on a repeated
// parameter name within a suite.
struct MessageCase {
  std::string label;
  std::string message;
  std::string expected;
};

class SanitizeErrorMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SanitizeErrorMessage, KeepsOrRedacts) {
  EXPECT_EQ(TelemetryService::sanitize_error_message(GetParam().message), GetParam().expected);
}

std::vector<MessageCase> message_cases() {
  // 240 characters is the longest message kept. One more gives 241, and the whole text is replaced
  // by its length.
  const std::string ascii_240 = repeat("a", 240);
  // 200 characters, 600 bytes: ten runs of 19 ideographs, each closed by a full-width comma.
  const std::string long_chinese = repeat(repeat("说", 19) + "，", 10);
  // Two limits meet here, both counted in characters: 240 in total and 23 ideographs in a row.
  // "错误: " is 4, the run of 24 is 24 and " (code 7)" is 9, hence len=37: the length covers the
  // whole message, not just the run that broke the limit.
  return {
      {"empty", "", ""},
      {"plain_error_text", "connection reset by peer", "connection reset by peer"},
      {"exactly_240_chars", ascii_240, ascii_240},
      {"241_chars", ascii_240 + "b", "redacted_message len=241"},
      {"run_of_23_ideographs", kRunOf23, kRunOf23},
      {"run_of_24_ideographs", kRunOf23 + "吧", "redacted_message len=24"},
      {"run_of_24_inside_text", "错误: " + kRunOf23 + "吧 (code 7)", "redacted_message len=37"},
      {"two_runs_split_by_fullwidth_comma", kRunOf23 + "，" + kRunOf23, kRunOf23 + "，" + kRunOf23},
      {"runs_split_by_cjk_full_stop", kRunOf23 + "。" + kRunOf23, kRunOf23 + "。" + kRunOf23},
      {"kana_ends_a_run", kRunOf23 + "の" + kRunOf23, kRunOf23 + "の" + kRunOf23},
      {"200_chinese_chars_600_bytes_in_short_runs", long_chinese, long_chinese},
      {"241_chinese_chars_in_short_runs", long_chinese + repeat("说，", 20) + "说", "redacted_message len=241"},
      {"extension_a_is_not_counted", repeat("\u3400", 30), repeat("\u3400", 30)},
      {"last_unified_ideograph_counts", repeat("\u9FFF", 24), "redacted_message len=24"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SanitizeErrorMessage, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return testing::test_name_from_label(info.param.label); });

TEST(SanitizePerfTrace, KeepsOnlyOutcomeWordsAndErrorCodes) {
  struct Case {
    std::string_view result;
    std::string_view expected;
  };
  // Plain outcome words must match exactly, including case and trailing spaces. After "failed:"
  // come either CANCELED or ERR_ with upper-case letters, digits and underscores, and that tail
  // may be empty.
  const Case cases[] = {
      {"success", "success"},
      {"waiting_insert", "waiting_insert"},
      {"redacted_result", "redacted_result"},
      {"failed:CANCELED", "failed:CANCELED"},
      {"help_me_do_dispatched", "help_me_do_dispatched"},
      // Outcome words the runtime writes for result-card endings; they carry no user text.
      {"long_organize_result_card", "long_organize_result_card"},
      {"long_text_to_result_card", "long_text_to_result_card"},
      {"inject_fallback_result_card", "inject_fallback_result_card"},
      {"resume_inject_failed_copied", "resume_inject_failed_copied"},
      {"failed:ERR_ASR_009", "failed:ERR_ASR_009"},
      {"failed:ERR_", "failed:ERR_"},
      {"failed:ERR_asr", "redacted_result"},
      {"failed:ERR_ASR 009", "redacted_result"},
      {"failed:timeout", "redacted_result"},
      {"failed:canceled", "redacted_result"},
      // Only error codes follow "failed:": other upper-case words are not codes.
      {"failed:TIMEOUT", "redacted_result"},
      {"failed:ASR_009", "redacted_result"},
      {"failed:ERROR_1", "redacted_result"},
      {"failed:E_RR_1", "redacted_result"},
      {"failed:CANCELED_1", "redacted_result"},
      {"failed:", "redacted_result"},
      {"failed:_", "redacted_result"},
      {"FAILED:ERR_ASR_009", "redacted_result"},
      {"Success", "redacted_result"},
      {"success ", "redacted_result"},
      {"", "redacted_result"},
      {"app_started", "redacted_result"},
      {"帮我写一封邮件", "redacted_result"},
  };
  for (const Case& c : cases) {
    PerfTrace trace{.trace_id = "trace-1", .task_id = "task-1", .press_type = PressType::Long,
                    .record_start_at = "2025-03-01T10:00:00.000+08:00", .result = std::string(c.result),
                    .error_code = "ERR_ASR_009"};
    // Copying the trace and changing only result means that the equality check also fails if the
    // sanitizer touches the ids, the time or error_code.
    PerfTrace expected = trace;
    expected.result = std::string(c.expected);
    EXPECT_EQ(TelemetryService::sanitize_perf_trace(trace), expected) << c.result;
  }
}

}  // namespace
}  // namespace talvoro::core
