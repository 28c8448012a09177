#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"
#include "core/domain_models/history_record.hpp"
#include "core/domain_models/history_text_payload.hpp"

namespace talvoro::core {
namespace {

using common::json::dump;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

HistoryRecord row_with_text(std::optional<std::string> final_text) {
  HistoryRecord record;
  record.id = 7;
  record.trace_id = "trace-7";
  record.task_id = "task-7";
  record.final_text = std::move(final_text);
  return record;
}

TEST(SafeHistoryRecord, PreviewKeepsUpTo200CharactersAndMarksTheCut) {
  struct Case {
    const char* label;
    std::string text;
    std::string preview;
  };
  const Case cases[] = {
      {"200 ascii kept whole", repeat("a", 200), repeat("a", 200)},
      {"201 ascii cut", repeat("a", 201), repeat("a", 200) + "…"},
      {"150 Chinese (450 bytes) kept whole", repeat("语", 150), repeat("语", 150)},
      {"200 Chinese kept whole", repeat("语", 200), repeat("语", 200)},
      {"201 Chinese cut at a character boundary", repeat("语", 201), repeat("语", 200) + "…"},
      {"mixed text cut by characters", repeat("a语", 150), repeat("a语", 100) + "…"},
  };
  for (const auto& c : cases) {
    const auto safe = SafeHistoryRecord::from(row_with_text(c.text));
    EXPECT_TRUE(safe.has_text) << c.label;
    ASSERT_TRUE(safe.text_preview.has_value()) << c.label;
    EXPECT_EQ(*safe.text_preview, c.preview) << c.label;
  }
}

TEST(SafeHistoryRecord, CutPreviewIs201CharactersWithTheEllipsisCountedAsOne) {
  const auto safe = SafeHistoryRecord::from(row_with_text(repeat("字", 500)));
  EXPECT_EQ(common::utf8::char_count(*safe.text_preview), 201u);
  EXPECT_TRUE(safe.text_preview->ends_with("字…"));
}

TEST(SafeHistoryRecord, EmptyOrAbsentTextHasNoPreview) {
  for (const auto& text : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto safe = SafeHistoryRecord::from(row_with_text(text));
    EXPECT_FALSE(safe.has_text);
    EXPECT_FALSE(safe.text_preview.has_value());
    const auto json = to_json(safe);
    EXPECT_EQ(json.at("has_text"), false);
    EXPECT_TRUE(json.at("text_preview").is_null());
  }
}

TEST(SafeHistoryRecord, RowWithoutRouteOrStyleWritesNullsNotMissingKeys) {
  HistoryRecord record;
  record.trace_id = "trace-3";
  record.task_id = "task-3";
  record.press_type = PressType::Long;
  record.status = HistoryStatus::WaitingInsert;
  EXPECT_EQ(dump(to_json(SafeHistoryRecord::from(record))),
            R"({"id":null,"trace_id":"trace-3","task_id":"task-3","press_type":"long","domain":null,)"
            R"("scene":null,"style":null,"prompt_version":null,"duration_ms":null,"output_chars":null,)"
            R"("status":"waiting_insert","error_code":null,"created_at":null,"has_text":false,"text_preview":null})");
}

TEST(SafeHistoryRecord, KeepsRouteAndCountsButDropsTextsAndTargetWindow) {
  HistoryRecord record{
      .id = 12,
      .trace_id = "trace-12",
      .task_id = "task-12",
      .press_type = PressType::Short,
      .raw_asr = "嗯那个明天开会",
      .final_text = "明天开会。",
      .domain = Domain::CustomerService,
      .scene = Scene::ChatReply,
      .style = StyleId::HighEq,
      .prompt_version = "p2",
      .app_name = "微信",
      .app_executable = "com.tencent.xinWeChat",
      .window_title = "家人群",
      .duration_ms = 1500,
      .output_chars = 5,
      .status = HistoryStatus::Success,
      .error_code = std::nullopt,
      .created_at = "2025-03-01T10:00:00.000+08:00",
  };
  const std::string json = dump(to_json(SafeHistoryRecord::from(record)));
  EXPECT_EQ(json,
            R"({"id":12,"trace_id":"trace-12","task_id":"task-12","press_type":"short",)"
            R"("domain":"customer_service","scene":"chat_reply","style":"high_eq","prompt_version":"p2",)"
            R"("duration_ms":1500,"output_chars":5,"status":"success","error_code":null,)"
            R"("created_at":"2025-03-01T10:00:00.000+08:00","has_text":true,"text_preview":"明天开会。"})");
  for (const char* dropped : {"嗯那个", "微信", "com.tencent", "家人群"}) {
    EXPECT_EQ(json.find(dropped), std::string::npos) << dropped;
  }
}

TEST(HistoryTextPayload, TextIsNullUnlessAvailable) {
  EXPECT_EQ(dump(to_json(HistoryTextPayload{.id = 5, .status = HistoryTextStatus::Available, .final_text = "你好"})),
            R"({"id":5,"status":"available","final_text":"你好"})");
  EXPECT_EQ(dump(to_json(HistoryTextPayload{.id = 6, .status = HistoryTextStatus::NotSaved})),
            R"({"id":6,"status":"not_saved","final_text":null})");
}

}  // namespace
}  // namespace talvoro::core
