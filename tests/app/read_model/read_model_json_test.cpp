// The JSON the pages receive: the read model's nine keys in order with nulls, and the event payloads.

#include <gtest/gtest.h>

#include "app/read_model/app_read_model.hpp"
#include "app/read_model/event_payloads.hpp"

namespace talvoro::app {
namespace {

using common::json::dump;

// The whole text is compared, so a renamed, moved or omitted key fails. A value that is not set is
// written as null and its key stays, so the pages find the same nine keys in every model.
TEST(ReadModelJsonTest, TheInitialModelIsIdleWithNullsInKeyOrder) {
  EXPECT_EQ(dump(to_json(AppReadModel::initial())),
            R"({"current_state":"idle","last_task_trace_id":null,"last_task_result":null,)"
            R"("last_task_press_type":null,"last_task_duration_ms":null,"has_pending_insert":false,)"
            R"("pending_insert_text_chars":null,"last_error":null,"version":"0.2.8"})");
}

TEST(ReadModelJsonTest, SetFieldsAreWrittenAsValues) {
  // The version is not touched by this test; it comes from the initial model and must survive the
  // other changes.
  AppReadModel model = AppReadModel::initial();
  model.current_state = "waiting_insert";
  model.last_task_trace_id = "trace-1";
  model.last_task_result = "waiting_insert";
  model.last_task_press_type = "short";
  // Numbers are written bare, without quotes or a decimal point.
  model.last_task_duration_ms = 1234;
  model.has_pending_insert = true;
  model.pending_insert_text_chars = 5;
  // The Chinese text must come out as it is and not as escape sequences.
  model.last_error = "ERR_ASR_009: 识别失败";
  EXPECT_EQ(dump(to_json(model)),
            R"({"current_state":"waiting_insert","last_task_trace_id":"trace-1","last_task_result":"waiting_insert",)"
            R"("last_task_press_type":"short","last_task_duration_ms":1234,"has_pending_insert":true,)"
            R"("pending_insert_text_chars":5,"last_error":"ERR_ASR_009: 识别失败","version":"0.2.8"})");
}

// Payloads with optional fields appear once with them absent and once with them filled, so both
// forms of the same key are fixed.
TEST(ReadModelJsonTest, PayloadsKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  struct Case {
    common::json::Json json;
    std::string expected;
  };
  // The domain is an enum in the payload and a word in the JSON: CustomerService becomes
  // "customer_service". The cases have no labels, as a failure prints both texts and the keys show
  // which payload it was.
  const Case cases[] = {
      {to_json(TaskStatePayload{"idle", "trace-1", std::nullopt, std::nullopt}),
       R"({"state":"idle","trace_id":"trace-1","domain":null,"press_type":null})"},
      {to_json(TaskStatePayload{"recording", "trace-2", core::Domain::CustomerService, "pending"}),
       R"({"state":"recording","trace_id":"trace-2","domain":"customer_service","press_type":"pending"})"},
      {to_json(ErrorNoticePayload{"ERR_LOGIN_001", "请先登录"}), R"({"code":"ERR_LOGIN_001","message":"请先登录"})"},
      {to_json(WaitingInsertChangedPayload{false, std::nullopt, "feedback_card"}),
       R"({"has_pending":false,"text_chars":null,"display_surface":"feedback_card"})"},
      {to_json(WaitingInsertChangedPayload{true, 12, "result_card"}),
       R"({"has_pending":true,"text_chars":12,"display_surface":"result_card"})"},
      {to_json(ResultCardInsertFailedPayload{1300}), R"({"text_chars":1300})"},
      {to_json(PermissionGuidanceRequestedPayload{"microphone"}), R"({"kind":"microphone"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(c.json), c.expected);
  }
}

TEST(ReadModelJsonTest, HelpMeDoAndRecentResultPayloadsNestTheirSafeRecordsWithNulls) {
  // Only some fields are set. The kind "text", the status "running", the source "none" and the
  // false flags in the expected text are the record's defaults, so a changed default fails this
  // test.
  core::SafeHelpMeDoTask task;
  task.task_id = "hmd-task-1";
  task.trace_id = "trace-3";
  task.title = "语音助手任务";
  // The times are far beyond the range of 32 bits and have to be written as whole numbers, without
  // rounding or an exponent.
  task.created_at = 1700000000000;
  task.updated_at = 1700000000500;
  task.unread = true;
  // The order is total, running, unread. All three values differ, so swapped fields would show.
  const core::TaskCounters counters{3, 1, 2};
  EXPECT_EQ(dump(to_json(HelpMeDoTaskUpsertPayload{task, counters})),
            R"({"task":{"task_id":"hmd-task-1","trace_id":"trace-3","kind":"text","status":"running",)"
            R"("source_kind":"none","title":"语音助手任务","progress_label":null,"has_result":false,)"
            R"("result_chars":null,"provider":null,"model":null,"duration_ms":null,"error_code":null,)"
            R"("created_at":1700000000000,"updated_at":1700000000500,"unread":true,"pinned":false,)"
            R"("diagnostics":null},"counters":{"total":3,"running":1,"unread":2}})");

  // Filled by position: intent, primary material, skill hint, preferred result, whether a card is
  // needed, execution path. Until now the field was empty and the task wrote null for it.
  task.diagnostics = core::SafeHelpMeDoTaskDiagnostics{"text_answer", "selected_text", "write", "text", true, "model"};
  EXPECT_EQ(dump(to_json(task)["diagnostics"]),
            R"({"intent":"text_answer","primary_material":"selected_text","skill_hint":"write",)"
            R"("preferred_result":"text","needs_card":true,"execution_path":"model"})");

  // A removal carries only the id of the task and not its record, but the counters come along as
  // they do for a change.
  EXPECT_EQ(dump(to_json(HelpMeDoTaskRemovedPayload{"hmd-task-1", counters})),
            R"({"task_id":"hmd-task-1","counters":{"total":3,"running":1,"unread":2}})");

  // The two empty values are the task id and the source label, and both must appear as null. The
  // count of 4 is given here and not computed; it matches the preview's four characters, not its
  // twelve bytes in UTF-8.
  const core::SafeRecentTextResult result{"hmd-result-1", std::nullopt, "trace-4", "结果已生成", true, 4, "会议纪要",
                                          "deepseek",     std::nullopt, 1700000001000};
  EXPECT_EQ(dump(to_json(RecentTextResultAddedPayload{result})),
            R"({"result":{"result_id":"hmd-result-1","task_id":null,"trace_id":"trace-4","title":"结果已生成",)"
            R"("has_text":true,"text_chars":4,"text_preview":"会议纪要","provider":"deepseek","source_label":null,)"
            R"("created_at":1700000001000}})");
}

}  // namespace
}  // namespace talvoro::app
