/*
 * Pins the JSON that to_json makes of three telemetry records: the performance trace, the error
 * log line and the debug trace row. Records are filled with designated initializers, so a field
 * left out keeps its default, and most results are compared as dumped text. That makes key order,
 * and null in place of a missing key, part of what is checked.
 */
#include <gtest/gtest.h>

#include "core/domain_models/debug_trace_row.hpp"
#include "core/domain_models/error_log.hpp"
#include "core/domain_models/perf_trace.hpp"

namespace talvoro::core {
namespace {

using common::json::dump;

TEST(PerfTrace, WritesEveryStageInOrderWithNullForStagesNotReached) {
  PerfTrace trace{
      .trace_id = "trace-1",
      .task_id = "task-1",
      .press_type = PressType::Translation,
      .record_start_at = "2025-03-01T10:00:00.000+08:00",
      .record_end_at = "2025-03-01T10:00:02.500+08:00",
      .asr_start_at = "2025-03-01T10:00:02.501+08:00",
      .asr_end_at = std::nullopt,
      .organize_start_at = std::nullopt,
      .organize_end_at = std::nullopt,
      .inject_start_at = std::nullopt,
      .inject_end_at = std::nullopt,
      .result = "failed:ERR_ASR_009",
      .error_code = "ERR_ASR_009",
  };
  // The trace stops after asr_start_at, as a task that failed in that stage would. The later
  // stages must still appear, as null, so a reader finds the same keys on every line whatever
  // stage the task reached.
  EXPECT_EQ(dump(to_json(trace)),
            R"({"trace_id":"trace-1","task_id":"task-1","press_type":"translation",)"
            R"("record_start_at":"2025-03-01T10:00:00.000+08:00","record_end_at":"2025-03-01T10:00:02.500+08:00",)"
            R"("asr_start_at":"2025-03-01T10:00:02.501+08:00","asr_end_at":null,"organize_start_at":null,)"
            R"("organize_end_at":null,"inject_start_at":null,"inject_end_at":null,)"
            R"("result":"failed:ERR_ASR_009","error_code":"ERR_ASR_009"})");
}

TEST(PerfTrace, PressTypesTravelAsTheirWords) {
  const std::pair<PressType, std::string_view> cases[] = {
      {PressType::Short, "short"},
      {PressType::Long, "long"},
      {PressType::HelpMeDo, "help_me_do"},
      {PressType::Translation, "translation"},
  };
  // The words are spelled out here and not derived from the enum, so renaming an enumerator cannot
  // silently change what log readers see.
  for (const auto& [press_type, word] : cases) {
    PerfTrace trace{.press_type = press_type, .result = "success"};
    EXPECT_EQ(to_json(trace).at("press_type"), word);
  }
}

TEST(ErrorLog, LineOutsideATaskHasNullIds) {
  ErrorLog log{.error_code = "ERR_AUD_001", .stage = "runtime", .message = "麦克风不可用"};
  EXPECT_EQ(dump(to_json(log)),
            R"({"trace_id":null,"task_id":null,"error_code":"ERR_AUD_001","stage":"runtime",)"
            R"("message":"麦克风不可用"})");
}

TEST(ErrorLog, LineOfATaskCarriesItsIds) {
  ErrorLog log{.trace_id = "trace-9", .task_id = "task-9", .error_code = "ERR_LLM_002", .stage = "runtime",
               .message = "timeout"};
  EXPECT_EQ(dump(to_json(log)),
            R"({"trace_id":"trace-9","task_id":"task-9","error_code":"ERR_LLM_002","stage":"runtime",)"
            R"("message":"timeout"})");
}

// Empty and filled optionals alternate among the durations, providers and route fields, so a value
// written under a neighbour's key shows up in the text.
TEST(DebugTraceRow, WritesSixteenKeysInOrder) {
  DebugTraceRow row{
      .id = 42,
      .trace_id = "trace-2",
      .task_id = "task-2",
      .press_type = "long",
      .result = "success",
      .error_code = std::nullopt,
      .asr_duration_ms = 812,
      .organize_duration_ms = std::nullopt,
      .inject_duration_ms = 35,
      .total_duration_ms = 1900,
      .asr_provider = "stream",
      .llm_provider = std::nullopt,
      .route_domain = "code",
      .route_scene = std::nullopt,
      .prompt_version = "v3",
      .created_at = "2025-03-01 02:00:00",
  };
  EXPECT_EQ(dump(to_json(row)),
            R"({"id":42,"trace_id":"trace-2","task_id":"task-2","press_type":"long","result":"success",)"
            R"("error_code":null,"asr_duration_ms":812,"organize_duration_ms":null,"inject_duration_ms":35,)"
            R"("total_duration_ms":1900,"asr_provider":"stream","llm_provider":null,"route_domain":"code",)"
            R"("route_scene":null,"prompt_version":"v3","created_at":"2025-03-01 02:00:00"})");
}

// Unlike PerfTrace, the row holds press_type as text, not as a PressType. A word outside the four
// known ones therefore comes out unchanged instead of failing a conversion, and a negative id
// keeps its sign.
TEST(DebugTraceRow, KeepsAPressTypeTextThatIsNoKnownWord) {
  DebugTraceRow row{.id = -1, .press_type = "legacy_press"};
  EXPECT_EQ(to_json(row).at("press_type"), "legacy_press");
  EXPECT_EQ(to_json(row).at("id"), -1);
}

}  // namespace
}  // namespace talvoro::core
