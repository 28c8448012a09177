/*
 * Checks how a text is shortened by characters and how a full result is turned into its safe form.
 * SafeRecentTextResult::from replaces the title with a fixed phrase and carries over a cut preview
 * and the length instead of the whole text.
 */
#include "core/result_center/recent_text_result.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

std::string chinese(std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    out += "字";
  }
  return out;
}

TEST(TruncateChars, CutsByCharactersAndMarksTheCut) {
  EXPECT_EQ(result_center::truncate_chars(chinese(120), 120), chinese(120));
  EXPECT_EQ(result_center::truncate_chars(chinese(121), 120), chinese(120) + "…");
  // The mark comes on top of the limit: 121 characters are cut to 120 and the ellipsis makes 121
  // again.
  EXPECT_EQ(common::utf8::char_count(result_center::truncate_chars(chinese(121), 120)), 121U);
  EXPECT_EQ(result_center::truncate_chars("", 24), "");
}

TEST(SafeRecentTextResult, HidesTheTitleAndCutsThePreviewAt200) {
  RecentTextResult result;
  result.result_id = "hmd-result-1";
  result.task_id = "hmd-task-1";
  result.trace_id = "trace-1";
  result.title = "私密的指令";
  // One character over the limit of 200, the smallest text that shows the cut.
  result.text = chinese(201);
  result.provider = "qwen";
  result.created_at = 1700000000000;

  const auto safe = SafeRecentTextResult::from(result);
  EXPECT_EQ(safe.title, "结果已生成");
  EXPECT_TRUE(safe.has_text);
  EXPECT_EQ(safe.text_chars, 201U);
  EXPECT_EQ(safe.text_preview, chinese(200) + "…");
  EXPECT_EQ(safe.result_id, "hmd-result-1");
  EXPECT_EQ(safe.task_id, "hmd-task-1");
  EXPECT_EQ(safe.provider, "qwen");
  EXPECT_EQ(safe.source_label, std::nullopt);
  EXPECT_EQ(safe.created_at, 1700000000000);

  // An empty text gives no preview at all rather than an empty string, and has_text turns false.
  result.text.clear();
  const auto empty = SafeRecentTextResult::from(result);
  EXPECT_FALSE(empty.has_text);
  EXPECT_EQ(empty.text_chars, 0U);
  EXPECT_EQ(empty.text_preview, std::nullopt);
}

}  // namespace
}  // namespace talvoro::core
