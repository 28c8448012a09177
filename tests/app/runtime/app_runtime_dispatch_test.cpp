// The runtime's loop start and the acceptance rules of the trace-carrying worker results.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace talvoro::app {
namespace {

using testing::RuntimeFixture;

// Drives the runtime's command loop by sending user commands and worker results through the
// fixture's sender and waiting for the log line each one leads to. Where a test needs a task, it
// starts it on the coordinator before the loop runs. A worker result counts only if its trace id
// is that of the active task: a match is stamped on the task and pasted, anything else leaves just
// a log line. Tests that look for the absence of an effect first wait for such a line or stop the
// loop.
TEST(AppRuntimeDispatchTest, TheLoopLogsItsStartAndPrewarmsTheInputUnit) {
  RuntimeFixture fixture;
  fixture.start_loop();
  ASSERT_TRUE(fixture.logged("[runtime] command loop started"));
  // The first command is taken after the prewarm call.
  ASSERT_TRUE(fixture.sender.try_send(core::user::SendActionPressed{}));
  ASSERT_TRUE(fixture.logged("[send_action] no post-insert snapshot"));
  ASSERT_EQ(fixture.audio_capture->prewarms.size(), 1u);
  EXPECT_EQ(fixture.audio_capture->prewarms[0].frame_capacity, 65536u);
  EXPECT_EQ(fixture.audio_capture->prewarms[0].device_id, std::nullopt);
}

// The shutdown aborts the loop's task: the loop must return at once from its wait for the next command
// and drop the runtime, and with it the runtime's share of the services.
TEST(AppRuntimeDispatchTest, AbortingTheLoopDropsTheRuntimeAndItsShareOfTheServices) {
  RuntimeFixture fixture;
  fixture.start_loop();
  ASSERT_TRUE(fixture.logged("[runtime] command loop started"));
  // One share is the fixture's own and the other is held through the runtime. This count of 2 is
  // what gives the count of 1 after the stop its meaning.
  ASSERT_EQ(fixture.telemetry.use_count(), 2);

  ASSERT_TRUE(fixture.stop_loop());
  EXPECT_TRUE(fixture.log.contains("[runtime] command loop stopped"));
  EXPECT_EQ(fixture.telemetry.use_count(), 1);
  EXPECT_EQ(fixture.preferences.use_count(), 1);
  // Once the loop has stopped, a send is refused with Closed and not queued for a reader that is
  // gone.
  EXPECT_EQ(fixture.sender.try_send(core::user::MainKeyDown{}), std::unexpected(common::TrySendError::Closed));
}

// A task is active here, but both results carry another trace id, so it is the mismatch that drops
// them and not the lack of a task.
TEST(AppRuntimeDispatchTest, StaleWorkerResultsAreDroppedWithTheirLogLines) {
  RuntimeFixture fixture;
  ASSERT_NE(fixture.runtime->coordinator().start_task(core::PressType::Short, {}), nullptr);
  // A copy, not a reference: the comparison at the end needs the values from before the results
  // arrived.
  core::TaskContext before = *fixture.runtime->coordinator().current();
  fixture.start_loop();

  ASSERT_TRUE(fixture.sender.try_send(core::worker::ShortOrganized{.trace_id = "trace-cancelled", .text = "你好"}));
  ASSERT_TRUE(fixture.logged("[runtime] short organize result dropped: stale trace (task cancelled or replaced)"));
  ASSERT_TRUE(fixture.sender.try_send(core::worker::TranslationFailed{.trace_id = "trace-cancelled", .code = "ERR_LLM_002"}));
  ASSERT_TRUE(fixture.logged("[runtime] stale TranslationFailed dropped (no matching active task)"));

  // The second log line has been seen, so both results have been through the acceptance check when
  // the task is read.
  const core::TaskContext& after = *fixture.runtime->coordinator().current();
  EXPECT_EQ(after.organize_end_at, before.organize_end_at);
  EXPECT_EQ(after.prompt_profile, before.prompt_profile);
  EXPECT_TRUE(fixture.injector->requests.empty()) << "nothing was pasted";
}

// A dictation cancelled while it was being recognised leaves its recognition running; what it reports
// later must neither tell the user of a failure nor be taken by the next dictation.
TEST(AppRuntimeDispatchTest, ALateRecognitionResultOfACancelledDictationReachesNothing) {
  RuntimeFixture fixture;
  core::TaskContext* cancelled = fixture.runtime->coordinator().start_task(core::PressType::Short, {});
  ASSERT_NE(cancelled, nullptr);
  // The id is copied out while the task is still current. The results sent after the cancel need
  // it, and the pointer is not used again.
  const std::string cancelled_trace = cancelled->trace_id;
  ASSERT_TRUE(fixture.runtime->coordinator().transition_state(core::TaskState::Transcribing));
  fixture.start_loop();
  ASSERT_TRUE(fixture.sender.try_send(core::user::CancelCurrentTask{}));
  // The cancel is known to be done before the late results are sent, so they find no active task
  // to match.
  ASSERT_TRUE(fixture.logged("[coordinator] 任务取消: trace_id=" + cancelled_trace));

  ASSERT_TRUE(fixture.sender.try_send(core::worker::Failed{"ERR_ASR_003", "connect refused", cancelled_trace}));
  ASSERT_TRUE(fixture.logged("[coordinator] stale Failed dropped (trace " + cancelled_trace +
                             " is not the active task's)"));
  ASSERT_TRUE(fixture.sender.try_send(core::worker::AsrFinal{.result = {.text = "上一条"}, .trace_id = cancelled_trace}));
  ASSERT_TRUE(fixture.logged("[coordinator] stale AsrFinal dropped (trace " + cancelled_trace +
                             " is not the active task's)"));
  // With the loop stopped, no command can add a notice or a paste any more, so the empty lists
  // below are final.
  ASSERT_TRUE(fixture.stop_loop());
  EXPECT_TRUE(fixture.events.named("error_notice").empty());
  EXPECT_TRUE(fixture.injector->requests.empty());
}

// No task was started, so there is no trace to compare with and any id is stale. Both results are
// queued before the first line is awaited.
TEST(AppRuntimeDispatchTest, WithoutAnActiveTaskBothResultsAreStale) {
  RuntimeFixture fixture;
  fixture.start_loop();
  ASSERT_TRUE(fixture.sender.try_send(core::worker::ShortOrganized{.trace_id = "trace-1", .text = "x"}));
  ASSERT_TRUE(fixture.sender.try_send(core::worker::TranslationFailed{.trace_id = "trace-1"}));
  EXPECT_TRUE(fixture.logged("[runtime] short organize result dropped: stale trace (task cancelled or replaced)"));
  EXPECT_TRUE(fixture.logged("[runtime] stale TranslationFailed dropped (no matching active task)"));
}

// The route marker decides whether a profile is set and becomes its name. The prompt version only
// fills the version field, and "unknown" takes its place when a marker comes without one.
TEST(AppRuntimeDispatchTest, AnAcceptedShortResultStampsTheTaskAndSetsThePromptProfileFromTheRouteMarker) {
  struct Case {
    std::optional<std::string> prompt_version;
    std::optional<std::string> route_marker;
    std::optional<core::PromptProfile> expected_profile;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "model_first",
       core::PromptProfile{.prompt_version = "unknown", .name = "model_first", .domain = core::Domain::General,
                           .scene = core::Scene::PlainInput}},
      {"v7", "model_first",
       core::PromptProfile{.prompt_version = "v7", .name = "model_first", .domain = core::Domain::General,
                           .scene = core::Scene::PlainInput}},
  };
  for (const auto& c : cases) {
    RuntimeFixture fixture;
    fixture.clock.set_utc_offset(std::chrono::hours{8});
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Short, {});
    ASSERT_NE(task, nullptr);
    const std::string trace_id = task->trace_id;
    // The accepted text is pasted at once and the task ends; what the acceptance wrote is read while
    // the paste runs.
    std::optional<core::TaskContext> during_paste;
    fixture.injector->during_paste = [&](const core::InjectRequest&) {
      during_paste = *fixture.runtime->coordinator().current();
    };
    fixture.start_loop();
    ASSERT_TRUE(fixture.sender.try_send(core::worker::ShortOrganized{.trace_id = trace_id,
                                                                     .text = "你好",
                                                                     .provider = "proxy",
                                                                     .prompt_version = c.prompt_version,
                                                                     .route_marker = c.route_marker}));
    // The count is in characters, not bytes: "你好" is 2 here, though it takes 6 bytes in UTF-8.
    ASSERT_TRUE(fixture.logged("[coordinator] 注入完成: 2 字符"));
    // The callback fills during_paste while the loop runs. Stopping the loop first keeps the reads
    // below from overlapping with that write.
    ASSERT_TRUE(fixture.stop_loop());
    ASSERT_TRUE(during_paste.has_value());
    const core::TaskContext& after = *during_paste;
    // The fixture's clock stands at the epoch, and the offset of 8 hours set above turns 00:00 UTC
    // into 08:00 with the suffix +08:00.
    EXPECT_EQ(after.organize_end_at, "1970-01-01T08:00:00.000+08:00");
    EXPECT_EQ(after.rewrite_provider, "proxy");
    EXPECT_EQ(after.prompt_profile, c.expected_profile);
  }
}

}  // namespace
}  // namespace talvoro::app
