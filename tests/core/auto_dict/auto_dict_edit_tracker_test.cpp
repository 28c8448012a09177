/*
 * Checks the store that remembers recently inserted texts until the user edits the field they went
 * into. An insertion is recorded under its field, an edit marks the records already there, and
 * taking the candidates removes the marked ones and returns them newest first. The same object
 * also caches a text snapshot per field for a few seconds. Time comes from a manual clock, so the
 * limits are tested to the second without waiting.
 */
#include "core/auto_dict_edit_tracker/auto_dict_edit_tracker.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;

class AutoDictEditTrackerTest : public ::testing::Test {
 protected:
  // The application stays fixed and only the window title varies, so two calls with unlike title
  // cores name two fields of one application.
  static FocusSnapshot chat(std::string title = "Team - Chat") { return FocusSnapshot{"Chat", "com.example.Chat", std::move(title)}; }

  // The default text is two code points but six UTF-8 bytes, which lets the inserted_cp=2 in the
  // log show that characters are counted.
  void insert(const std::string& trace, const FocusSnapshot& focus = chat(), std::string text = "你好") {
    tracker.record_injection(trace, focus, std::move(text), "before", std::nullopt);
  }

  // Reduces records to their trace ids and keeps the order, so a comparison also checks newest
  // first.
  static std::vector<std::string> traces(const std::vector<InjectionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
      out.push_back(record.trace_id);
    }
    return out;
  }

  testing::LogCapture capture;
  // Must be declared before the tracker, which is constructed with it.
  testing::ManualClock clock;
  AutoDictEditTracker tracker{clock};
};

// The sixth insertion pushes out trace-1, the oldest, so the log reports five records and not six.
TEST_F(AutoDictEditTrackerTest, KeepsTheFiveNewestInsertionsOfAField) {
  for (int i = 1; i <= 6; ++i) {
    insert("trace-" + std::to_string(i));
  }
  tracker.mark_edited(chat());
  EXPECT_EQ(traces(tracker.take_edited_candidates(chat())),
            (std::vector<std::string>{"trace-6", "trace-5", "trace-4", "trace-3", "trace-2"}));
  EXPECT_TRUE(tracker.take_edited_candidates(chat()).empty());  // handed out once
  EXPECT_TRUE(capture.contains(
      "[auto_dict_track] reason=recorded stage=record trace=trace-6 app=Chat inserted_cp=2 field_records=5"));
}

// Age is counted from the insertion, not from the edit, and is checked again on taking: the first
// record is marked in time at 299 s but is already 301 s old when asked for.
TEST_F(AutoDictEditTrackerTest, EditsCountOnlyWithinFiveMinutesOfTheInsertion) {
  insert("trace-old");
  clock.advance(299s);
  tracker.mark_edited(chat());
  clock.advance(2s);  // 301 s after the insertion: still edited, but too old to hand out
  EXPECT_TRUE(tracker.take_edited_candidates(chat()).empty());

  insert("trace-late");
  clock.advance(301s);
  tracker.mark_edited(chat());
  EXPECT_TRUE(tracker.take_edited_candidates(chat()).empty());
}

TEST_F(AutoDictEditTrackerTest, TakingLeavesUneditedRecordsInPlace) {
  insert("trace-1");
  tracker.mark_edited(chat());
  insert("trace-2");  // after the edit, so unedited
  EXPECT_EQ(traces(tracker.take_edited_candidates(chat())), std::vector<std::string>{"trace-1"});
  // trace-2 survived the first take because it was not marked, so a later edit can still release
  // it.
  tracker.mark_edited(chat());
  EXPECT_EQ(traces(tracker.take_edited_candidates(chat())), std::vector<std::string>{"trace-2"});
}

// The application is matched without regard to case or surrounding blanks. In the title, the
// leading "●", the ending " - Chat" and letter case do not count, so "Team - Chat", "● team -
// Chat" and "team" all name one field, while "Other - Chat" names another.
TEST_F(AutoDictEditTrackerTest, AFieldIsTheApplicationAndTheTitleCore) {
  insert("trace-1", chat("Team - Chat"));
  tracker.mark_edited(FocusSnapshot{"Chat", " com.example.chat ", "● team - Chat"});  // same field
  tracker.mark_edited(chat("Other - Chat"));                                      // another window
  const auto taken = tracker.take_edited_candidates(chat("team"));
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0].cursor_before, "before");
  EXPECT_EQ(taken[0].inserted_text, "你好");
}

TEST_F(AutoDictEditTrackerTest, SensitiveBlankAndOverlongInsertionsAreNotKept) {
  tracker.record_injection("trace-s", FocusSnapshot{" 1Password ", "com.1password", ""}, "secret", {}, {});
  tracker.record_injection("trace-e", chat(), " \u3000\n", {}, {});
  tracker.record_injection("trace-l", chat(), std::string(1001, 'a'), {}, {});
  tracker.record_injection("trace-ok", chat(), std::string(1000, 'a'), {}, {});
  tracker.mark_edited(chat());
  tracker.mark_edited(FocusSnapshot{" 1Password ", "com.1password", ""});
  EXPECT_EQ(traces(tracker.take_edited_candidates(chat())), std::vector<std::string>{"trace-ok"});
  EXPECT_TRUE(tracker.take_edited_candidates(FocusSnapshot{" 1Password ", "com.1password", ""}).empty());
  // The name is logged as it was given, blanks included, although it is recognized as sensitive
  // despite them.
  EXPECT_TRUE(capture.contains("[auto_dict_track] reason=sensitive_window_skip stage=record trace=trace-s app= 1Password "));
  EXPECT_TRUE(capture.contains("[auto_dict_track] reason=empty_inserted_skip stage=record trace=trace-e app=Chat"));
  EXPECT_TRUE(capture.contains(
      "[auto_dict_track] reason=inserted_too_long_skip stage=record trace=trace-l app=Chat inserted_cp=1001"));
  // The inserted text itself must not reach the log, even when the reason for skipping it does.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// A second snapshot replaces the first. At exactly 3 s it is still served, at 3.5 s it is gone.
TEST_F(AutoDictEditTrackerTest, SnapshotsAreServedForThreeSeconds) {
  EXPECT_EQ(tracker.get_cached_snapshot(chat()), std::nullopt);
  tracker.cache_snapshot(chat(), "第一版");
  tracker.cache_snapshot(chat(), "第二版");
  clock.advance(3s);
  EXPECT_EQ(tracker.get_cached_snapshot(chat()), "第二版");
  clock.advance(500ms);
  EXPECT_EQ(tracker.get_cached_snapshot(chat()), std::nullopt);
}

}  // namespace
}  // namespace talvoro::core
