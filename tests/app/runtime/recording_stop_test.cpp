// Recording stop on the runtime, over the service doubles and the manual timers: the post-roll, the
// hand-off to the streaming or one-shot recognition and the one worker result it posts, the
// bring-your-own-key read with its time limit, and a stop that finds no recording.

#include <functional>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/read_model/event_payloads.hpp"
#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::app {
namespace {

using core::PressType;
using testing::PostedCommands;
using testing::RuntimeFixture;
using testing::task_state;
using namespace std::chrono_literals;

// Service name for the credential manager that the slow-keychain test builds by itself.
// SlowKeychain ignores the item it is asked for, so the value has no effect on that test's
// outcome.
constexpr std::string_view kKeychainService = "dictavo-test";

// Starts one recording on `fixture`; the feed sees the frames' channel and the stop flag.
testing::FakeCaptureFeed start_recording(RuntimeFixture& fixture, PressType press_type = PressType::Short,
                                         RecordingStartSource source = RecordingStartSource::role_capture) {
  // The fake capture has two ends: the session goes to the runtime through next_start, and the
  // feed stays with the test so that it can look at the stop flag and the frame channel after the
  // session has been moved away.
  testing::FakeCapture capture = testing::make_fake_capture();
  // The session has to be in place before the start is run, because that start is what picks it
  // up.
  fixture.audio_capture->next_start = std::move(capture.session);
  const auto entry = fixture.run(fixture.runtime->start_recording_with_press_type(press_type, source));
  // A plain EXPECT is used because the function returns a value, and the ASSERT macros expand to a
  // bare return that would not compile here.
  EXPECT_TRUE(RuntimeFixture::finished(entry));
  return capture.feed;
}

// The stop with no post-roll, to its end.
void stop_recording(RuntimeFixture& fixture) {
  // Set after the recording has started and just before the stop, so it replaces any value the
  // test itself put under this name. With zero the stop arms no post-roll timer, and the helper
  // can wait for the end without advancing the manual clock.
  fixture.environment["ASR_STOP_POST_ROLL_MS"] = "0";
  const auto entry = fixture.run(fixture.runtime->handle_stop_recording());
  EXPECT_TRUE(RuntimeFixture::finished(entry));
}

// Gives an empty string when there is no current task. Tests read it before the stop, so that they
// still hold the trace id if the stop ends the task.
std::string current_trace(const RuntimeFixture& fixture) {
  const core::TaskContext* task = fixture.runtime->coordinator().current();
  return task != nullptr ? task->trace_id : std::string{};
}

// Reads the whole file again at each call, so a caller can poll it until an expected line has been
// written.
std::vector<common::json::Json> error_log_lines(const RuntimeFixture& fixture) {
  return testing::read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl");
}

// Saves a translation pair for the given source language. English is tried first, and the
// short-circuit means Chinese is saved just when English is refused. A failed ASSERT leaves this
// helper but not the test that called it.
void use_translation(RuntimeFixture& fixture, const std::string& source_language) {
  ASSERT_TRUE(fixture.preferences->save_translation_preferences_blocking(source_language, "language:en") ||
              fixture.preferences->save_translation_preferences_blocking(source_language, "language:zh"));
}

TEST(RecordingStopTest, ThePostRollIsWaitedBeforeTheCaptureIsStopped) {
  // The second member is the wait that the setting must lead to. Unset gives the default of 250
  // ms, a leading plus sign is accepted, and 1000 is still in range. One more, 1001, is not
  // clamped to 1000 but falls back to 250.
  const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 250ms}, {"+300", 300ms}, {"1000", 1000ms}, {"1001", 250ms}};
  for (const auto& [value, post_roll] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    if (value) {
      fixture.environment["ASR_STOP_POST_ROLL_MS"] = *value;
    }
    const testing::FakeCaptureFeed feed = start_recording(fixture);
    const auto entry = fixture.run(fixture.runtime->handle_stop_recording());
    // The timer must be armed before the clock moves. An advance made earlier would pass with
    // nothing to fire, and the stop would then wait for time that the test has already spent.
    ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending_for(post_roll) == 1; }));
    EXPECT_TRUE(fixture.log.contains(fmt::format("[runtime] post-roll {}ms before stop", post_roll.count())));
    // Steps to one millisecond short of the limit, so 249 ms for the default case, and then over
    // it. The pair of steps pins the exact length, where a single large advance would also accept
    // a shorter wait.
    fixture.timers.advance(post_roll - 1ms);
    // This is a wait in real time. It gives a stop that ends too early the chance to show itself
    // before the flag is looked at.
    EXPECT_FALSE(entry.wait_for(20ms));
    EXPECT_FALSE(feed.stop->load());
    fixture.timers.advance(1ms);
    ASSERT_TRUE(RuntimeFixture::finished(entry));
    EXPECT_TRUE(feed.stop->load());
    EXPECT_TRUE(fixture.log.contains("[runtime] recording stop signal sent"));
  }
}

TEST(RecordingStopTest, AZeroPostRollStopsAtOnceAndTheRecordingTimeoutIsDisarmed) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  const testing::FakeCaptureFeed feed = start_recording(fixture);
  stop_recording(fixture);
  EXPECT_TRUE(fixture.log.contains("[runtime] post-roll 0ms before stop"));
  EXPECT_TRUE(feed.stop->load());
  // Taken off the channel first, so that the later check for an empty channel speaks of the
  // recording timeout alone.
  const auto final_result = fixture.next_posted();  // the recognition's answer
  ASSERT_TRUE(final_result.has_value());
  // No pending timer at all means that the timeout armed for the recording is gone too. The long
  // advance that follows confirms it from the outside: nothing fires and posts a command.
  ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending() == 0; }));
  fixture.timers.advance(600s);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  EXPECT_TRUE(fixture.runtime->coordinator().current()->record_end_at.has_value());
}

TEST(RecordingStopTest, AStreamingRecordingMovesToTranscribingAndPostsItsFinalText) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.asr->next_result = core::AsrFinalResult{.text = "你好世界", .provider = "volc", .duration_ms = 900};
  start_recording(fixture);
  const std::string trace = current_trace(fixture);
  // Drops the events of the start, so the exact match below covers just what the stop emits.
  fixture.events.clear();
  stop_recording(fixture);

  // The task stays current after the stop, in its new state, because the posted result goes to the
  // test and is not applied to the task.
  const core::TaskContext* task = fixture.runtime->coordinator().current();
  EXPECT_EQ(task->state, core::TaskState::Transcribing);
  EXPECT_TRUE(task->asr_start_at.has_value());
  EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("transcribing", trace, "short")));
  EXPECT_EQ((*fixture.read_model->read())->current_state, "transcribing");
  EXPECT_TRUE(fixture.log.contains("[runtime] streaming ASR stopping; waiting for final result"));

  EXPECT_EQ(fixture.next_posted(),
            core::RuntimeCommand(core::worker::AsrFinal{
                .result = core::AsrFinalResult{.text = "你好世界", .provider = "volc", .duration_ms = 900},
                .trace_id = trace}));
  // The length counts characters and not bytes: these four characters take twelve bytes in UTF-8.
  EXPECT_TRUE(fixture.logged("[asr-stream] transcription completed: text_len=4"));
}

TEST(RecordingStopTest, TheStreamingOutcomeDecidesTheWorkerResult) {
  // One row sets what the recognition double does and which single command must come out. The
  // expected command is a function and not a value because the trace id exists only once the
  // recording has started. The lambdas capture nothing, which is what lets them convert to a plain
  // function pointer.
  struct Case {
    std::string name;
    PressType press_type;
    std::string source_language;
    core::AsrResult result;
    std::optional<std::string> stable_partial;
    std::optional<std::string> throws;
    // The expected command, given the recording's trace id.
    core::RuntimeCommand (*expected)(const std::string& trace);
    std::string log_line;
  };
  const Case cases[] = {
      {"translation result", PressType::Translation, "ja", core::AsrFinalResult{.text = "こんにちは", .provider = "p"},
       std::nullopt, std::nullopt,
       [](const std::string& trace) -> core::RuntimeCommand {
         // A translation press carries its language pair along with the text. The source is the
         // row's own language, and the destination is the one that use_translation tries first.
         return core::worker::AsrFinal{.result = core::AsrFinalResult{.text = "こんにちは", .provider = "p"},
                                       .translation_source_language = "ja",
                                       .translation_destination = "language:en",
                                       .trace_id = trace};
       },
       "[asr-stream] transcription completed: text_len=5"},
      {"plain error", PressType::Short, "zh", std::unexpected(std::string("server said [ERR_ASR_010] final lost")),
       std::nullopt, std::nullopt,
       [](const std::string& trace) -> core::RuntimeCommand {
         // The code inside the brackets of the message is taken over as the failure's code, while
         // the message itself is passed on whole, brackets included.
         return core::worker::Failed{"ERR_ASR_010", "server said [ERR_ASR_010] final lost", trace};
       },
       "[runtime] streaming ASR failed: server said [ERR_ASR_010] final lost"},
      {"interrupted multilingual translation", PressType::Translation, "ja",
       std::unexpected(std::string("socket reset by peer")), "途中まで", std::nullopt,
       [](const std::string& trace) -> core::RuntimeCommand {
         // Three things meet here: a translation press, a source language other than Chinese, and
         // a stable partial. The text heard so far is then handed over with its own code instead
         // of being lost in a plain failure. The log gives the error's length, 20 for "socket
         // reset by peer", and not its words.
         return core::worker::TranslationFailed{
             .trace_id = trace,
             .text = "途中まで",
             .code = "ERR_ASR_008",
             .message = "multilingual ASR interrupted; stable partial kept for manual handling"};
       },
       "[runtime] multilingual streaming ASR failed after stable partial: error_len=20"},
      {"interrupted Chinese translation keeps no partial", PressType::Translation, "zh",
       std::unexpected(std::string("read timeout")), "部分", std::nullopt,
       [](const std::string& trace) -> core::RuntimeCommand {
         // The same kind of press with a partial at hand, but with Chinese as the source, ends as
         // a plain failure without the text. The message holds no bracketed code, so the code is
         // derived from its wording.
         return core::worker::Failed{"ERR_ASR_001", "read timeout", trace};
       },
       "[runtime] streaming ASR failed: read timeout"},
      {"streaming task died", PressType::Short, "zh", core::AsrFinalResult{}, std::nullopt, "boom",
       [](const std::string& trace) -> core::RuntimeCommand {
         // An exception that escapes the streaming task still becomes a posted failure, so whoever
         // waits for the result gets an answer. The thrown text "boom" appears behind both
         // prefixes.
         return core::worker::Failed{"ERR_ASR_009", "streaming task panic: task panicked: boom", trace};
       },
       "[asr-stream] streaming task panic: task panicked: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    use_translation(fixture, c.source_language);
    // The double is fully set up before the recording starts, since in the streaming mode the
    // recognition runs alongside the capture.
    fixture.asr->next_result = c.result;
    fixture.asr->stable_partial = c.stable_partial;
    fixture.asr->streaming_throws = c.throws;
    start_recording(fixture, c.press_type);
    const std::string trace = current_trace(fixture);
    stop_recording(fixture);
    EXPECT_EQ(fixture.next_posted(), c.expected(trace));
    EXPECT_TRUE(fixture.logged(c.log_line));
    // Exactly one result per recording: after the expected command the channel must be empty.
    EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  }
}

TEST(RecordingStopTest, AOneShotRecordingIsRecognisedWholeAfterTheStop) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  // Streaming is on unless this setting turns it off. The word "off" does so here, and other tests
  // use "0" for the same purpose.
  fixture.environment["ASR_STREAMING"] = "off";
  fixture.router->decision.domain = core::Domain::Code;
  fixture.dictionary_entries->hotwords = {{"Talvoro", 5}};
  fixture.asr->next_result = core::AsrFinalResult{.text = "hello", .provider = "http"};
  start_recording(fixture, PressType::Short);
  const std::string trace = current_trace(fixture);
  // In the one-shot mode recognition has not begun while the recording runs, so its start time is
  // still unset. It is set by the stop, as the check after it shows.
  EXPECT_FALSE(fixture.runtime->coordinator().current()->asr_start_at.has_value());
  fixture.events.clear();
  stop_recording(fixture);

  EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("transcribing", trace, "short")));
  EXPECT_TRUE(fixture.runtime->coordinator().current()->asr_start_at.has_value());
  // The single dictionary entry is counted, and the domain is the one the router double decided
  // on.
  EXPECT_TRUE(fixture.log.contains("[runtime] ASR hotwords: 1 (domain=Code)"));
  EXPECT_EQ(fixture.next_posted(), core::RuntimeCommand(core::worker::AsrFinal{
                                       .result = core::AsrFinalResult{.text = "hello", .provider = "http"},
                                       .trace_id = trace}));
  // The whole recording goes out in one call. Together with the empty list of streaming traces
  // below, this shows that the two paths are not both taken.
  ASSERT_EQ(fixture.asr->one_shot_calls.size(), 1u);
  EXPECT_EQ(fixture.asr->one_shot_calls[0].trace_id, trace);
  EXPECT_EQ(fixture.asr->one_shot_calls[0].byok_key, std::nullopt);
  EXPECT_TRUE(fixture.logged("[asr] transcription completed: text_len=5"));
  EXPECT_TRUE(fixture.asr->streaming_traces.empty());
}

TEST(RecordingStopTest, AFailedOneShotRecognitionPostsItsClassifiedCode) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.environment["ASR_STREAMING"] = "0";
  fixture.asr->next_result = std::unexpected(std::string("connect refused"));
  start_recording(fixture);
  const std::string trace = current_trace(fixture);
  stop_recording(fixture);
  // The error text carries no bracketed code, so one is chosen from its wording: a refused
  // connection maps to the unreachable-service code.
  EXPECT_EQ(fixture.next_posted(), core::RuntimeCommand(core::worker::Failed{"ERR_ASR_003", "connect refused", trace}));
  EXPECT_TRUE(fixture.logged("[runtime] batch ASR failed: connect refused"));
}

TEST(RecordingStopTest, WithoutARecognitionServiceTheStopPostsAnUnreachableServiceFailure) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  // The set of services is built afresh with the recognition left out, and it is handed over
  // before the start. The missing service then has to be reported as a result and not met as a
  // null pointer.
  fixture.runtime->set_recording_services([&] {
    RecordingServices services = fixture.recording_services();
    services.asr = nullptr;
    return services;
  }());
  start_recording(fixture);
  const std::string trace = current_trace(fixture);
  stop_recording(fixture);
  // The failure comes by the same channel and with the same code as a refused connection, so the
  // receiver needs no separate case for an absent service.
  EXPECT_EQ(fixture.next_posted(),
            core::RuntimeCommand(core::worker::Failed{"ERR_ASR_003", "recognition service unavailable", trace}));
}

TEST(RecordingStopTest, ARefusedTranscribingDiscardsTheFramesAndPostsNothing) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.environment["ASR_STREAMING"] = "0";
  const testing::FakeCaptureFeed feed = start_recording(fixture);
  // Moves the task on by hand while its capture is still running. The stop's own move to
  // Transcribing is then refused, since the task is already in that state.
  ASSERT_TRUE(fixture.runtime->coordinator().transition_state(core::TaskState::Transcribing));
  stop_recording(fixture);
  // Closed tells that the receiving end of the frame channel is gone, so the frames were let go
  // and not left queued for a recognition that will not come.
  EXPECT_EQ(feed.frames.try_send(core::AudioFrame{0.0F}), std::unexpected(common::TrySendError::Closed));
  EXPECT_TRUE(fixture.asr->one_shot_calls.empty());
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
}

TEST(RecordingStopTest, TheBringYourOwnKeyIsReadOnlyWhenAskedForOnTheOneShotPath) {
  // Each row pairs the environment and the stored key with the key that must reach the one-shot
  // call, and says whether its absence must be reported.
  struct Case {
    std::string name;
    std::map<std::string, std::string, std::less<>> environment;
    std::optional<std::string> stored_key;
    std::optional<std::string> expected_key;
    bool reports_missing_key;
  };
  // The provider name is compared without regard to case but is not trimmed, so a leading blank
  // makes it a different name. A missing key is reported just when it was asked for and the
  // recognition is not mocked. In every row the recognition itself still goes ahead.
  const Case cases[] = {
      {"key stored, any case", {{"ASR_DEV_PROVIDER", "DeepGram_BYOK"}}, "dg-secret", "dg-secret", false},
      {"key missing", {{"ASR_DEV_PROVIDER", "deepgram_byok"}}, std::nullopt, std::nullopt, true},
      {"key missing under mock", {{"ASR_DEV_PROVIDER", "deepgram_byok"}, {"MOCK_ASR", "1"}}, std::nullopt,
       std::nullopt, false},
      {"leading blank asks for nothing", {{"ASR_DEV_PROVIDER", " deepgram_byok"}}, "dg-secret", std::nullopt, false},
      {"not asked", {}, "dg-secret", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    // Replaces the whole map, so the streaming switch has to be set after this line or it would be
    // lost.
    fixture.environment = c.environment;
    fixture.environment["ASR_STREAMING"] = "0";
    if (c.stored_key) {
      ASSERT_TRUE(fixture.credentials->store_blocking("deepgram_api_key", *c.stored_key));
    }
    start_recording(fixture);
    // A copy, taken while the recording runs, so the ids compared with the error log below do not
    // depend on what becomes of the task afterwards.
    const core::TaskContext task = *fixture.runtime->coordinator().current();
    stop_recording(fixture);
    // Waiting for the result first makes sure that the one-shot call has been made before its
    // record is examined.
    ASSERT_TRUE(fixture.next_posted().has_value());
    ASSERT_EQ(fixture.asr->one_shot_calls.size(), 1u);
    EXPECT_EQ(fixture.asr->one_shot_calls[0].byok_key, c.expected_key);
    const std::string missing_line = "[runtime] ASR_DEV_PROVIDER=deepgram_byok set but DPAPI key missing; use proxy";
    EXPECT_EQ(fixture.log.contains(missing_line), c.reports_missing_key);
    if (c.reports_missing_key) {
      // The error line may reach the file some time after the stop has ended, so the file is
      // polled before its line is read.
      ASSERT_TRUE(testing::eventually([&] { return error_log_lines(fixture).size() == 1; }));
      const common::json::Json line = error_log_lines(fixture)[0];
      EXPECT_EQ(line.value("error_code", std::string{}), "ERR_SEC_002");
      EXPECT_EQ(line.value("stage", std::string{}), "asr_submit");
      EXPECT_EQ(line.value("message", std::string{}), "BYOK opt-in but key missing");
      EXPECT_EQ(line.value("trace_id", std::string{}), task.trace_id);
      EXPECT_EQ(line.value("task_id", std::string{}), task.task_id);
    }
    // The key itself never reaches a log line.
    for (const std::string& logged : fixture.log.lines()) {
      EXPECT_EQ(logged.find("dg-secret"), std::string::npos) << logged;
    }
  }
}

TEST(RecordingStopTest, AStreamingRecordingNeverReadsTheBringYourOwnKey) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.environment["ASR_DEV_PROVIDER"] = "deepgram_byok";
  start_recording(fixture);
  stop_recording(fixture);
  ASSERT_TRUE(fixture.next_posted().has_value());
  EXPECT_TRUE(fixture.asr->one_shot_calls.empty());
  // No key is stored in this test, so a read on this path would have found none and logged this
  // line. Its absence is the evidence that no read took place.
  EXPECT_FALSE(fixture.log.contains("[runtime] ASR_DEV_PROVIDER=deepgram_byok set but DPAPI key missing; use proxy"));
}

// A keychain whose reads wait until the test lets them go, as a locked or slow keychain does.
class SlowKeychain final : public platform::Keychain {
 public:
  std::expected<void, platform::KeychainError> set_password(const platform::KeychainItem&, std::string_view) override {
    return {};
  }
  // Blocks the calling thread until release has been called. Once that has happened, later reads
  // return at once, because the shared future stays ready.
  std::expected<std::string, platform::KeychainError> get_password(const platform::KeychainItem&) override {
    released_.wait();
    return std::string("dg-late");
  }
  std::expected<void, platform::KeychainError> delete_password(const platform::KeychainItem&) override { return {}; }

  // May be called once per keychain: setting a promise a second time throws.
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  // Initialised from the promise, so it has to stay declared after it. A shared future is used
  // because it can be waited on more than once.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST(RecordingStopTest, ABusyCredentialLockIsWaitedForAtMostTheLimitAndReadsAsNoKey) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.environment = {{"ASR_DEV_PROVIDER", "deepgram_byok"}, {"ASR_STREAMING", "0"}};
  // A key is really stored, so the empty key at the end can come only from the lock and not from
  // an empty store.
  ASSERT_TRUE(fixture.credentials->store_blocking("deepgram_api_key", "dg-secret"));
  // A semaphore created with no permits stands for a lock that is held and not given back during
  // the test.
  fixture.credential_lock = common::AsyncSemaphore::create(0);  // a page command holds it
  fixture.recording_timings.credential_read_limit = 40ms;
  // The lock and the limit were changed on the fixture, so the services are built and handed over
  // again for the runtime to use the new ones.
  fixture.runtime->set_recording_services(fixture.recording_services());
  start_recording(fixture);
  // The stop_recording helper would not do here: it waits for the end, and this stop cannot end
  // until the test advances the clock past the limit.
  fixture.environment["ASR_STOP_POST_ROLL_MS"] = "0";
  const auto entry = fixture.run(fixture.runtime->handle_stop_recording());

  // The one 40 ms timer is the limit on the wait for the lock. Until it fires the stop stays open,
  // which the short real wait below checks.
  ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending_for(40ms) == 1; }));
  EXPECT_FALSE(entry.wait_for(20ms));
  fixture.timers.advance(40ms);
  ASSERT_TRUE(RuntimeFixture::finished(entry));
  EXPECT_TRUE(fixture.log.contains("[runtime] credential lock not free within 40 ms; reading no bring-your-own key"));
  // Giving up on the lock is treated like finding no key: the same line is logged and the
  // recognition goes on without one.
  EXPECT_TRUE(fixture.log.contains("[runtime] ASR_DEV_PROVIDER=deepgram_byok set but DPAPI key missing; use proxy"));
  ASSERT_TRUE(fixture.next_posted().has_value());
  EXPECT_EQ(fixture.asr->one_shot_calls.at(0).byok_key, std::nullopt);
}

TEST(RecordingStopTest, ASlowKeychainReadIsAbandonedAtTheLimitAndKeepsTheLockUntilItEnds) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  fixture.environment = {{"ASR_DEV_PROVIDER", "deepgram_byok"}, {"ASR_STREAMING", "0"}};
  auto slow = std::make_shared<SlowKeychain>();
  fixture.runtime->set_recording_services([&] {
    RecordingServices services = fixture.recording_services();
    // The manager below is built on the dereferenced keychain, so the shared pointer stored here
    // is what keeps the keychain alive for as long as the services hold it.
    services.keychain = slow;
    services.credentials = std::make_shared<const platform::CredentialManager>(*slow, std::string(kKeychainService));
    return services;
  }());
  start_recording(fixture);
  fixture.environment["ASR_STOP_POST_ROLL_MS"] = "0";
  const auto entry = fixture.run(fixture.runtime->handle_stop_recording());

  // This test leaves the limit as the fixture has it, 3000 ms. The lock is free this time, so the
  // timer bounds the read itself.
  ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending_for(3000ms) == 1; }));
  // The read has taken the single permit and is now blocked inside the keychain.
  EXPECT_EQ(fixture.credential_lock->available(), 0u);
  fixture.timers.advance(3000ms);
  ASSERT_TRUE(RuntimeFixture::finished(entry));
  EXPECT_TRUE(fixture.log.contains("[runtime] keychain read not done within 3000 ms; reading no bring-your-own key"));
  ASSERT_TRUE(fixture.next_posted().has_value());
  EXPECT_EQ(fixture.asr->one_shot_calls.at(0).byok_key, std::nullopt);

  // The read runs on to its end, then gives the lock back.
  EXPECT_EQ(fixture.credential_lock->available(), 0u);
  // The late key comes back after the one-shot call was already made without one, so it cannot
  // change that call. What remains to be seen is the permit, which returns from one held to one
  // free, and that is polled because the read ends on its own time.
  slow->release();
  EXPECT_TRUE(testing::eventually([&] { return fixture.credential_lock->available() == 1u; }));
}

TEST(RecordingStopTest, AStopThatFindsARecordingTaskWithoutItsCaptureFailsItSilentlySoTheNextPressWorks) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  // Starting the task directly on the coordinator gives a recording task with no capture behind
  // it, the mismatch that the stop has to clear up.
  ASSERT_NE(fixture.runtime->coordinator().start_task(PressType::Short, {}), nullptr);
  const std::string trace = current_trace(fixture);
  stop_recording(fixture);

  EXPECT_TRUE(fixture.log.contains("[runtime] stop recording found no active audio session"));
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  // The change to idle is the sole event: the failure is written to the error log but is not
  // announced to the listeners and posts no command.
  EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("idle", trace, std::nullopt)));
  EXPECT_EQ((*fixture.read_model->read())->current_state, "idle");
  ASSERT_TRUE(testing::eventually([&] { return error_log_lines(fixture).size() == 1; }));
  EXPECT_EQ(error_log_lines(fixture)[0].value("error_code", std::string{}), "ERR_AUD_002");
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());

  // A task left behind in the recording state would stand in the way of this start, so reaching
  // Recording again shows that the clean-up was complete.
  start_recording(fixture);
  ASSERT_NE(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.runtime->coordinator().current()->state, core::TaskState::Recording);
}

TEST(RecordingStopTest, AStopWithoutARecordingLeavesOtherTasksAsTheyAre) {
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  stop_recording(fixture);  // no task at all
  EXPECT_TRUE(fixture.log.contains("[runtime] stop recording found no active audio session"));
  EXPECT_TRUE(fixture.events.events().empty());

  start_recording(fixture);
  stop_recording(fixture);
  // The first stop's result is taken off the channel but not applied, so the task stays in
  // Transcribing for the second stop to find.
  ASSERT_TRUE(fixture.next_posted().has_value());
  fixture.events.clear();
  stop_recording(fixture);  // a second stop while the first one's recognition runs
  // Finding no capture fails a task just while it is in the recording state. One that is already
  // transcribing is left alone, or a repeated stop would destroy a result still on its way.
  EXPECT_EQ(fixture.runtime->coordinator().current()->state, core::TaskState::Transcribing);
  EXPECT_TRUE(fixture.events.events().empty());
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
}

// Every road that ends a recording without awaiting its recognition ends its streaming task as well as
// its capture. The stream here reads frames until their channel ends, as a real one does, and the test
// holds that channel open: only an abort ends the run.
TEST(RecordingStopTest, EveryRoadThatEndsARecordingEndsItsStreamingTask) {
  // Runs one coroutine of the runtime to its end. The roads that use it capture it by reference,
  // which holds because the table is used up within this test.
  const auto run_to_end = [](RuntimeFixture& fixture, boost::asio::awaitable<void> entry) {
    EXPECT_TRUE(RuntimeFixture::finished(fixture.run(std::move(entry))));
  };
  struct Road {
    const char* name;
    std::function<void(RuntimeFixture&)> end;
  };
  const Road roads[] = {
      {"task completed while recording",
       [&](RuntimeFixture& fixture) {
         run_to_end(fixture, fixture.runtime->execute_side_effect(core::side_effect::CompleteTask{}));
       }},
      {"task failed while recording",
       [&](RuntimeFixture& fixture) {
         // The coordinator fails the task first and yields the archive that the side effect then
         // carries. The capture and its stream are still running at that point, and it is the side
         // effect that must end them.
         core::side_effect::FailTask failure{
             .archive = fixture.runtime->coordinator().fail_task("ERR_ASR_003"), .code = "ERR_ASR_003", .message = "x"};
         run_to_end(fixture, fixture.runtime->execute_side_effect(std::move(failure)));
       }},
      {"stopped with no task to take the result",
       [](RuntimeFixture& fixture) {
         // The capture is still there but its task is gone, so the stop has nobody to give a
         // recognition result to and must end the stream instead of waiting for it.
         fixture.runtime->coordinator().drop_task();
         stop_recording(fixture);
       }},
      {"cancelled without history",
       [&](RuntimeFixture& fixture) { run_to_end(fixture, fixture.runtime->cancel_active_recording_without_history()); }},
      {"runtime gone while recording",
       [](RuntimeFixture& fixture) {
         fixture.start_loop();
         ASSERT_TRUE(fixture.stop_loop());
       }},
      {"runtime gone during the post-roll",
       [](RuntimeFixture& fixture) {
         fixture.start_loop();
         ASSERT_TRUE(fixture.sender.try_send(core::user::RoleCaptureStop{}));
         // The stop command has to have reached its post-roll, the default 250 ms, before the loop
         // is ended. The clock is not advanced, so the stop flag checked later cannot come from
         // the post-roll running out.
         ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending_for(250ms) == 1; }));
         ASSERT_TRUE(fixture.stop_loop());
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    // Set before the start, because the stream opens as part of it.
    fixture.asr->streams_read_frames = true;
    const testing::FakeCaptureFeed feed = start_recording(fixture);
    // Waits until the stream is really open. Without this a count of zero at the end could just
    // mean that it had not opened yet.
    ASSERT_TRUE(testing::eventually([&] { return fixture.asr->open_streams->load() == 1; }));

    road.end(fixture);

    EXPECT_TRUE(feed.stop->load());
    // Polled, because the aborted task may take a moment to unwind and lower the count after the
    // road itself has returned.
    EXPECT_TRUE(testing::eventually([&] { return fixture.asr->open_streams->load() == 0; }));
  }
}

}  // namespace
}  // namespace talvoro::app
