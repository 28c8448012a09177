/*
 * Exercises the in-memory store of recent text results through a fixture that pairs it with a
 * hand-driven clock. Results enter through add, which trims and shortens fields and stamps them
 * with the clock's time, and come back either whole through get or in reduced form through
 * list_safe. Listing order follows the stamps, while eviction at the cap of 20 follows the order
 * of adding, and several tests exist to keep these two orders apart. The last test runs adds and
 * listings from several threads at once.
 */
#include "core/result_center/in_memory_result_center.hpp"

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;

// Builds texts of an exact character count. Each Chinese character used here takes three bytes in
// UTF-8, so a limit applied to bytes would fail the length cases.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

class ResultCenterTest : public ::testing::Test {
 protected:
  // Fixes the task and trace ids so that a test supplies just the fields it is about. An empty
  // return means that nothing was stored.
  std::optional<RecentTextResult> add(std::string instruction, std::string text,
                                      std::optional<std::string> provider = std::nullopt,
                                      std::optional<std::string> source_label = std::nullopt) {
    return center.add_text_result("hmd-task-1", "trace-1", std::move(instruction), std::move(text),
                                  std::move(provider), std::move(source_label));
  }

  // Must stay declared before center, because members are built in declaration order and center is
  // constructed from the clock. Time moves only when a test calls advance.
  testing::ManualClock clock{std::chrono::system_clock::time_point{1'700'000'000'000ms}};
  InMemoryResultCenter center{clock};
};

TEST_F(ResultCenterTest, StoresTrimmedFieldsWithAnIdAndTheCreationTime) {
  // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
  // ASCII.
  const auto stored = add("  总结一下  ", "\u3000 结果正文 \n", "qwen", "help_me_do");
  ASSERT_TRUE(stored.has_value());
  // The pattern is a version 4 UUID after the prefix: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(stored->result_id,
                               std::regex("hmd-result-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << stored->result_id;
  EXPECT_EQ(stored->task_id, "hmd-task-1");
  EXPECT_EQ(stored->trace_id, "trace-1");
  EXPECT_EQ(stored->instruction, "总结一下");
  EXPECT_EQ(stored->title, "总结一下");
  EXPECT_EQ(stored->text, "结果正文");
  EXPECT_EQ(stored->text_preview, "结果正文");
  EXPECT_EQ(stored->provider, "qwen");
  EXPECT_EQ(stored->source_label, "help_me_do");
  EXPECT_EQ(stored->created_at, 1'700'000'000'000);
  EXPECT_EQ(center.get(stored->result_id), stored);
}

TEST_F(ResultCenterTest, BlankTextStoresNothing) {
  EXPECT_EQ(add("instruction", " \u3000\n\t"), std::nullopt);
  EXPECT_EQ(add("instruction", ""), std::nullopt);
  EXPECT_TRUE(center.list_safe().empty());
}

TEST_F(ResultCenterTest, TitlesAndPreviews) {
  struct Case {
    std::string instruction;
    std::string text;
    std::string title;
    std::string preview;
  };
  // Titles are cut at 24 characters and previews at 120, with the ellipsis added on top: 25
  // characters become 24 plus the mark, while exactly 24 stay whole. A blank instruction makes the
  // title fall back to the text, under the same limit of 24.
  const std::vector<Case> cases = {
      {repeated("指", 24), "正文", repeated("指", 24), "正文"},
      {repeated("指", 25), "正文", repeated("指", 24) + "…", "正文"},
      {"   ", "只有正文", "只有正文", "只有正文"},
      {"", repeated("文", 30), repeated("文", 24) + "…", repeated("文", 30)},
      {"x", repeated("文", 120), "x", repeated("文", 120)},
      {"x", repeated("文", 121), "x", repeated("文", 120) + "…"},
  };
  for (const Case& c : cases) {
    const auto stored = add(c.instruction, c.text);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->title, c.title) << c.instruction;
    EXPECT_EQ(stored->text_preview, c.preview) << c.text;
  }
}

TEST_F(ResultCenterTest, ProviderAndSourceLabelAreKeptUnlessBlank) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  // Blank values become absent, but " x " keeps its spaces, unlike the instruction and text, which
  // are stored trimmed.
  const std::vector<Case> cases = {{std::nullopt, std::nullopt}, {"   ", std::nullopt}, {"", std::nullopt},
                                   {" x ", " x "}, {"model", "model"}};
  for (const Case& c : cases) {
    const auto stored = add("i", "t", c.given, c.given);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->provider, c.stored);
    EXPECT_EQ(stored->source_label, c.stored);
  }
}

TEST_F(ResultCenterTest, SafeListIsNewestFirstWithTheFixedTitleAndLongerPreview) {
  const auto first = add("a", repeated("文", 250));
  // Without this step both results would carry the same stamp and the older one would be listed
  // first.
  clock.advance(5ms);
  const auto second = add("b", "短");
  const auto listed = center.list_safe();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].result_id, second->result_id);
  EXPECT_EQ(listed[1].result_id, first->result_id);
  EXPECT_EQ(listed[0].title, "结果已生成");
  EXPECT_EQ(listed[1].title, "结果已生成");
  // The count covers the full 250 characters, and the preview is cut at 200, so it cannot be taken
  // from the stored preview, which ends at 120.
  EXPECT_EQ(listed[1].text_chars, 250U);
  EXPECT_EQ(listed[1].text_preview, repeated("文", 200) + "…");
}

// The clock stands still here, so newest first has nothing to compare and ties keep the order of
// adding.
TEST_F(ResultCenterTest, EqualStampsListInTheOrderOfAdding) {
  const auto a = add("a", "1");
  const auto b = add("b", "2");
  const auto listed = center.list_safe();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].result_id, a->result_id);
  EXPECT_EQ(listed[1].result_id, b->result_id);
}

TEST_F(ResultCenterTest, TheTwentyFirstAddDropsTheOldestAdded) {
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    clock.advance(1ms);
    ids.push_back(add("i", "text " + std::to_string(i))->result_id);
  }
  EXPECT_EQ(center.list_safe().size(), 20U);
  // Of the 21 ids just the one at index 0 is gone; the loop below confirms that 1 to 20 are all
  // still found.
  EXPECT_EQ(center.get(ids.front()), std::nullopt);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_TRUE(center.get(ids[i]).has_value()) << i;
  }
}

// With the wall clock stepped back the newest result has the smallest stamp; eviction still keeps it.
TEST_F(ResultCenterTest, ANewResultSurvivesTheCapWhenTheClockWentBack) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    clock.advance(1ms);
    ids.push_back(add("i", "old " + std::to_string(i))->result_id);
  }
  // The 20 stored results already fill the cap. Evicting by smallest stamp would now throw out the
  // result being added, so the first one added has to go instead.
  clock.advance(-24h);
  const auto newest = add("i", "newest");
  ASSERT_TRUE(newest.has_value());
  EXPECT_TRUE(center.get(newest->result_id).has_value());
  EXPECT_EQ(center.get(ids.front()), std::nullopt);
  EXPECT_EQ(center.list_safe().size(), 20U);
}

TEST_F(ResultCenterTest, GetDeleteAndClear) {
  EXPECT_EQ(center.get("hmd-result-unknown"), std::nullopt);
  EXPECT_FALSE(center.delete_result("hmd-result-unknown"));
  EXPECT_EQ(center.clear(), 0U);

  const auto a = add("a", "1");
  const auto b = add("b", "2");
  const auto c = add("c", "3");
  EXPECT_TRUE(center.delete_result(b->result_id));
  EXPECT_FALSE(center.delete_result(b->result_id));
  const auto listed = center.list_safe();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].result_id, a->result_id);
  EXPECT_EQ(listed[1].result_id, c->result_id);
  // clear returns how many results it removed: three were added and one deleted, which leaves 2.
  EXPECT_EQ(center.clear(), 2U);
  EXPECT_TRUE(center.list_safe().empty());
}

TEST_F(ResultCenterTest, ConcurrentAddsKeepTheCapAndUniqueIds) {
  std::vector<std::thread> threads;
  // Four threads make 50 adds each, 200 in all, far past the cap, so adding, evicting and listing
  // overlap. The clock is not advanced meanwhile.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) {
        add("i", "text");
        center.list_safe();
      }
    });
  }
  // Joining first makes the final listing see every add, and keeps the threads from outliving the
  // fixture they use through this.
  for (auto& thread : threads) {
    thread.join();
  }
  const auto listed = center.list_safe();
  EXPECT_EQ(listed.size(), 20U);
  // The set folds equal ids together, so a size of 20 proves the listed ids are distinct.
  std::set<std::string> ids;
  for (const auto& result : listed) {
    ids.insert(result.result_id);
  }
  EXPECT_EQ(ids.size(), 20U);
}

}  // namespace
}  // namespace talvoro::core
