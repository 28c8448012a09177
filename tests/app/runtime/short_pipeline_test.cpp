// The short dictation pipeline on the test clock with the service doubles: each road by length, route,
// rollout flag and bypass switch; every failure of the rewrite falling back to the local text; the
// caret context of a model-first request; the empty text that ends the task.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::testing {
namespace {

using core::Domain;
using core::Scene;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fills in a prompt version and a provider even for blank text, so the failure tests can show that
// a fallback result drops both.
core::LlmOrganizeResponse reply(std::string text) {
  return core::LlmOrganizeResponse{.text = std::move(text), .prompt_version = "v3", .provider = "proxy"};
}

// Counts units, not bytes: twelve times "字" is 12 characters but 36 bytes in UTF-8, and the length
// limits below are in characters.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

// The loop is never started here. Each test runs one entry point at a time and takes the rewrite
// worker's result from `posted`, so it decides when, and whether, the runtime gets to see that
// result.
class ShortPipelineTest : public ::testing::Test {
 protected:
  ShortPipelineTest() { fixture.focus->set_frontmost(focus); }

  // Only domain and scene vary between tests; confidence and style stay fixed. Call it before the
  // pipeline runs.
  void route(Domain domain, Scene scene) {
    fixture.router->decision = core::RouteDecision{.confidence = 0.5F, .style = std::nullopt, .domain = domain, .scene = scene};
  }
  // The flag and the switch are copied when the text services are installed, so writing them
  // without the reinstall would leave the runtime on the old values. Bypass defaults to off, which
  // keeps ultra-short texts on the rewrite road.
  void model_first(bool on, bool bypass = false) {
    core::write_rollout_flag(*fixture.rollout, on);
    fixture.ultra_short_bypass = bypass;
    fixture.install_text_services();
  }
  // A role capture's task, whose start begins the read around the caret, moved on to the short press.
  void record_with_caret_read() {
    // The fake capture must be in place before the start, which picks up its session. The caret
    // context has to be set before this helper too, since the start is what begins the read.
    FakeCapture capture = make_fake_capture();
    fixture.audio_capture->next_start = std::move(capture.session);
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->start_recording_with_press_type(
        core::PressType::Short, app::RecordingStartSource::role_capture))));
    ASSERT_NE(fixture.runtime->coordinator().current(), nullptr);
    // Sets the state by hand instead of going through a stop and a recognition result. The task
    // keeps the trace its caret read was started under.
    fixture.runtime->coordinator().current()->state = core::TaskState::Injecting;
  }
  // A short press's task as the coordinator hands it over: in Injecting.
  std::string open_task() {
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Short, focus);
    // A non-fatal check, because GoogleTest's fatal assertions need a function that returns void.
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Injecting;
    return task->trace_id;
  }
  void run_pipeline(std::string text) {
    // Waits for the side effect itself. On the local road the paste is done by then; on a rewrite
    // road the text is pasted only once the posted result is dispatched, see `accept_rewrite`.
    ASSERT_TRUE(RuntimeFixture::finished(
        fixture.run(fixture.runtime->execute_side_effect(core::side_effect::RunShortPressPipeline{std::move(text)}))));
  }
  // The rewrite worker's result, accepted by the runtime as its loop would.
  core::worker::ShortOrganized accept_rewrite() {
    std::optional<core::RuntimeCommand> posted = fixture.next_posted();
    EXPECT_TRUE(posted.has_value());
    if (!posted) {
      return {};
    }
    // `result` points into `posted`, so the copy is taken before the command is moved into
    // `dispatch`.
    const auto* result = posted->get_if<core::worker::ShortOrganized>();
    EXPECT_NE(result, nullptr);
    core::worker::ShortOrganized copy = result ? *result : core::worker::ShortOrganized{};
    EXPECT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(*posted)))));
    return copy;
  }
  // The texts in the order they were requested, so a comparison with `ElementsAre` also catches a
  // second paste.
  std::vector<std::string> pasted() const {
    std::vector<std::string> texts;
    for (const core::InjectRequest& request : fixture.injector->requests) {
      texts.push_back(request.text);
    }
    return texts;
  }

  core::FocusSnapshot focus{.app_name = "Notes", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

// With the flag off, 12 characters in code stay local and 13 go to the service, while 13 in a
// plain general field still stay local. With the flag on, "好的。" is bypassed and pasted without its
// final mark, but four ideographs, a code domain, a command scene or a switched-off bypass send
// the text to the service.
TEST_F(ShortPipelineTest, EachRoadEitherPastesTheLocalTextOrAsksTheRewriteService) {
  enum class Road { Local, Legacy, ModelFirst };
  struct Case {
    const char* label;
    bool model_first;
    bool bypass;
    Domain domain;
    Scene scene;
    std::string text;
    Road road;
    std::string pasted;  // what reaches the field (the rewrite answers "改写后")
  };
  // The two lengths on either side of the legacy limit: 12 is the longest text kept local in code,
  // 13 the shortest one sent.
  const std::string twelve = repeated("字", 12);
  const std::string thirteen = repeated("字", 13);
  const Case cases[] = {
      {"legacy 12 chars in code", false, false, Domain::Code, Scene::PlainInput, twelve, Road::Local, twelve},
      {"legacy 13 chars in code", false, false, Domain::Code, Scene::PlainInput, thirteen, Road::Legacy, "改写后"},
      {"legacy 13 chars document", false, false, Domain::General, Scene::Document, thirteen, Road::Legacy, "改写后"},
      {"legacy 13 chars plain", false, false, Domain::General, Scene::PlainInput, thirteen, Road::Local, thirteen},
      {"model-first four ideographs", true, true, Domain::General, Scene::ChatReply, "好的好的", Road::ModelFirst,
       "改写后"},
      {"ultra-short bypass", true, true, Domain::General, Scene::ChatReply, "好的。", Road::Local, "好的"},
      {"english confirmation", true, true, Domain::General, Scene::PlainInput, "OK.", Road::Local, "OK"},
      {"bypass switch off", true, false, Domain::General, Scene::ChatReply, "好的。", Road::ModelFirst, "改写后"},
      {"bypass in code", true, true, Domain::Code, Scene::ChatReply, "好的。", Road::ModelFirst, "改写后"},
      {"bypass in command", true, true, Domain::General, Scene::Command, "yes", Road::ModelFirst, "改写后"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one fixture, so recorded calls and pastes are emptied first; otherwise the
    // exact counts below would include earlier cases.
    fixture.organizer->calls.clear();
    fixture.injector->requests.clear();
    fixture.organizer->next_result = reply("改写后");
    route(c.domain, c.scene);
    model_first(c.model_first, c.bypass);
    const std::string trace_id = open_task();
    run_pipeline(c.text);
    // Only a rewrite road posts a result. Waiting for one on the local road would use up the whole
    // bounded wait and then fail.
    if (c.road != Road::Local) {
      const core::worker::ShortOrganized result = accept_rewrite();
      EXPECT_EQ(result.trace_id, trace_id);
      ASSERT_EQ(fixture.organizer->calls.size(), 1u);
      const FakeOrganizer::Call& call = fixture.organizer->calls[0];
      // Both rewrite roads use the same organizer, so the flag inside the request is what tells
      // them apart.
      EXPECT_EQ(call.request.rollout_short_press_model_first, c.road == Road::ModelFirst);
      if (c.road == Road::Legacy) {
        // The legacy road sets its own limit of 2000 ms and forbids a retry, and its result
        // carries no route marker.
        EXPECT_EQ(call.timeout_ms, 2000u);
        EXPECT_FALSE(call.retry_allowed);
        EXPECT_EQ(result.route_marker, std::nullopt);
      } else {
        EXPECT_EQ(call.timeout_ms, std::nullopt) << "model-first keeps the organizer's own limit and retry";
        EXPECT_EQ(result.route_marker, "model_first");
      }
    } else {
      EXPECT_THAT(fixture.organizer->calls, IsEmpty());
    }
    // Checked after the result was accepted, so it covers both kinds of road: one paste, with the
    // local text or the reply.
    EXPECT_THAT(pasted(), ElementsAre(c.pasted));
    EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr) << "the task ended";
    // Clears what the paste left in the post-insert double, so that it doesn't carry over into the
    // next case.
    fixture.post_insert->clear();
  }
}

// The input has 20 characters and, in a code document, would go to the legacy rewrite. The aliases
// turn it into 80, and that length decides the road, so the text stays local. The logged
// `chars=80` counts characters too; the same text is 240 bytes in UTF-8.
TEST_F(ShortPipelineTest, AliasesThatLengthenATextTo80CharactersKeepItLocal) {
  route(Domain::Code, Scene::Document);
  const std::string long_text = repeated("长", 80);
  fixture.dictionary_entries->aliases = core::AliasApplication{.text = long_text, .candidates = {}, .replacements = 2};
  open_task();
  // No result is accepted afterwards, because the local road pastes within this call.
  run_pipeline(repeated("短", 20));
  EXPECT_THAT(fixture.organizer->calls, IsEmpty());
  EXPECT_THAT(pasted(), ElementsAre(long_text));
  EXPECT_TRUE(fixture.log.contains("[dictionary] alias_applied stage=short_press domain=Code replacements=2"));
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] Slice 5: 短按本地直出: chars=80, domain=Code, scene=Document, decision=LocalRuleEngine"));
}

// Covers an error and a blank reply on both roads, plus the legacy time-out. Four cases paste the
// rule engine's text. In the last one that text is empty as well, so the aliased text is pasted,
// which equals the input since no alias is set.
TEST_F(ShortPipelineTest, EveryRewriteFailureFallsBackToTheCleanedTextOrTheAliasedOne) {
  struct Case {
    const char* label;
    bool model_first;
    core::OrganizeResult result;
    std::optional<std::string> cleaned;  // the rule engine's answer; none: the text unchanged
    std::string pasted;
    std::string log_line;
  };
  // 13 characters in a code document are just enough for the legacy road, so each case reaches the
  // service whichever way the flag is set.
  const std::string text = repeated("字", 13);
  const Case cases[] = {
      {"legacy time-out", false, std::unexpected(std::string("ERR_LLM_001: /rewrite 超时 2000ms")), "清理后", "清理后",
       "[runtime] Slice 5: short rewrite failed or timed out: ERR_LLM_001: /rewrite 超时 2000ms; fallback "
       "RuleEngine-lite"},
      {"legacy error", false, std::unexpected(std::string("ERR_LLM_003: 代理服务不可达")), "清理后", "清理后",
       "[runtime] Slice 5: short rewrite failed or timed out: ERR_LLM_003: 代理服务不可达; fallback RuleEngine-lite"},
      {"legacy blank reply", false, reply("  "), "清理后", "清理后",
       "[runtime] Slice 5: legacy short rewrite returned empty; fallback RuleEngine-lite"},
      {"model-first error", true, std::unexpected(std::string("ERR_LLM_003: 代理服务不可达")), "清理后", "清理后",
       "[runtime] PR8-S3 model-first short rewrite failed: ERR_LLM_003: 代理服务不可达; fallback clean_short_press, "
       "organize_ms=0"},
      {"model-first blank reply", true, reply(" \n"), "", text,
       "[runtime] PR8-S3 model-first short rewrite returned empty; fallback clean_short_press, organize_ms=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixture.injector->requests.clear();
    // A line left by an earlier case must not satisfy this case's check. The expected
    // `organize_ms=0` holds because nothing advances the manual clock.
    fixture.log.clear();
    fixture.organizer->next_result = c.result;
    fixture.rule_engine->cleaned = c.cleaned;
    route(Domain::Code, Scene::Document);
    model_first(c.model_first);
    open_task();
    run_pipeline(text);
    const core::worker::ShortOrganized result = accept_rewrite();
    // A failed rewrite still arrives as an ordinary result with the fallback text in it. Provider,
    // prompt version and route marker are empty, even for a blank reply that had the first two and
    // on the model-first road, so the text is not credited to the service.
    EXPECT_EQ(result.provider, std::nullopt);
    EXPECT_EQ(result.prompt_version, std::nullopt);
    EXPECT_EQ(result.route_marker, std::nullopt);
    EXPECT_TRUE(fixture.log.contains(c.log_line));
    EXPECT_THAT(pasted(), ElementsAre(c.pasted));
    fixture.post_insert->clear();
  }
}

// The organizer may be null. The text would qualify for the legacy road, and the local text still
// comes back as a posted result, so it has to be accepted before the paste is there.
TEST_F(ShortPipelineTest, WithoutARewriteServiceTheLocalTextIsPasted) {
  fixture.organizer = nullptr;
  // Needed for the runtime to drop the organizer it was given by the constructor.
  fixture.install_text_services();
  route(Domain::Code, Scene::Document);
  open_task();
  run_pipeline(repeated("字", 13));
  accept_rewrite();
  EXPECT_THAT(pasted(), ElementsAre(repeated("字", 13)));
}

// The read is begun by the recording start and used later by the pipeline of the same task. The
// text on each side of the caret goes into the request and onto the task.
TEST_F(ShortPipelineTest, AModelFirstRequestCarriesTheCaretContextOfItsOwnTrace) {
  route(Domain::General, Scene::ChatReply);
  model_first(true);
  // Set before the recording starts, because the read begins there and not in the pipeline.
  fixture.caret_reads->context = platform::UiaContext{.before = "前面的话",
                                                      .after = "后面的话",
                                                      .selected = std::nullopt,
                                                      .mode = platform::InsertMode::Insert,
                                                      .probe = platform::UiaProbeSource::TextPattern};
  record_with_caret_read();
  run_pipeline("今天去公园散步吧");

  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  const core::RewriteIntent& request = fixture.organizer->calls[0].request;
  EXPECT_EQ(request.context_signals,
            (core::RewriteContextSignals{"前面的话", "后面的话", std::nullopt}));
  // Lengths are in characters: "前面的话" counts as 4, although it takes 12 bytes in UTF-8.
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] uia_context: probe=TextPattern, mode=Insert, before_len=4, after_len=4, selected_len=0"));
  EXPECT_TRUE(fixture.log.contains("[runtime] context source=UiaText mode=Insert"));
  EXPECT_TRUE(fixture.log.contains("[runtime] cursor_before_text len=4cp app=Notes via=model_first"));
  // The rewrite result is left undispatched on purpose: accepting it would paste the text and end
  // the task, and there would be no current task to look at.
  const core::TaskContext* current = fixture.runtime->coordinator().current();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->cursor_before_text, "前面的话");
  EXPECT_EQ(current->cursor_after_text, "后面的话");
  EXPECT_TRUE(current->organize_start_at.has_value());
  EXPECT_EQ(current->style, fixture.preferences->current().style_preference);
}

// The text after the caret is a single space, which counts as blank. Text before the caret alone
// is not enough, so the request has no signals at all, not a half-filled set.
TEST_F(ShortPipelineTest, OnlyTheTextBeforeTheCaretSendsNoContextSignals) {
  route(Domain::General, Scene::ChatReply);
  model_first(true);
  fixture.caret_reads->context = platform::UiaContext{.before = "前面的话",
                                                      .after = " ",
                                                      .selected = std::nullopt,
                                                      .mode = platform::InsertMode::Append,
                                                      .probe = platform::UiaProbeSource::TextPattern};
  record_with_caret_read();
  run_pipeline("今天去公园散步吧");
  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  EXPECT_EQ(fixture.organizer->calls[0].request.context_signals, std::nullopt);
  // The key must be absent from the JSON, not present with a null value.
  EXPECT_FALSE(core::to_json(fixture.organizer->calls[0].request).contains("context_signals"));
}

// `open_task` starts a task without a recording, so no caret read exists for its trace. The
// request is still sent, and the start of the rewrite is still noted on the task.
TEST_F(ShortPipelineTest, WithoutAReadOfThisTraceTheRequestGoesWithoutContext) {
  route(Domain::General, Scene::ChatReply);
  model_first(true);
  open_task();
  run_pipeline("今天去公园散步吧");
  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  EXPECT_EQ(fixture.organizer->calls[0].request.context_signals, std::nullopt);
  EXPECT_TRUE(fixture.log.contains("[runtime] context source=None (uia_probe=Failed; cache used only for local dedup)"));
  EXPECT_EQ(fixture.runtime->coordinator().current()->organize_start_at.has_value(), true);
}

// "好的。" is short enough for the bypass, as the table above shows, but the rule engine leaves only
// a space. Pasting that would lose the user's words, so the service is asked and its reply is
// pasted.
TEST_F(ShortPipelineTest, AnUltraShortTextThatCleansToNothingStillAsksTheService) {
  route(Domain::General, Scene::ChatReply);
  model_first(true, true);
  fixture.rule_engine->cleaned = " ";
  fixture.organizer->next_result = reply("好的");
  open_task();
  run_pipeline("好的。");
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] ultra_short_bypass eligible but base_result empty; fallback to model-first"));
  accept_rewrite();
  EXPECT_THAT(pasted(), ElementsAre("好的"));
}

// With the flag off, one character in a plain field takes the local road, and cleaning leaves
// nothing. The task ends with no paste and no notice to the windows, but telemetry still records
// an error under the task's trace.
TEST_F(ShortPipelineTest, AnEmptyLocalTextEndsTheTaskSilentlyWithoutAPaste) {
  route(Domain::General, Scene::PlainInput);
  fixture.rule_engine->cleaned = "";
  const std::string trace_id = open_task();
  run_pipeline("嗯");
  EXPECT_THAT(pasted(), IsEmpty());
  EXPECT_TRUE(fixture.log.contains("[runtime] cleaned text is empty"));
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_THAT(fixture.events.named("error_notice"), IsEmpty());
  const std::vector<common::json::Json> traces = [&] {
    std::vector<common::json::Json> lines;
    // The telemetry file may be written after the pipeline has returned, so it is read again until
    // a line appears. If none does, the size check below fails instead of an index running past
    // the end.
    eventually([&] {
      lines = read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl");
      return !lines.empty();
    });
    return lines;
  }();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["error_code"], "ERR_ASR_004");
  EXPECT_EQ(traces[0]["trace_id"], trace_id);
}

// The result is taken from the queue but held back, so the cancel reaches the runtime first. This
// fixes an order that would depend on timing with a running loop.
TEST_F(ShortPipelineTest, ARewriteResultOfACancelledTaskPastesNothing) {
  route(Domain::Code, Scene::Document);
  fixture.organizer->next_result = reply("改写后");
  open_task();
  run_pipeline(repeated("字", 13));
  std::optional<core::RuntimeCommand> posted = fixture.next_posted();
  ASSERT_TRUE(posted.has_value());
  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(core::user::CancelCurrentTask{}))));
  // The task is gone by now, so the result's trace matches no current task and the text is dropped
  // with a log line.
  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(*posted)))));
  EXPECT_TRUE(fixture.log.contains("[runtime] short organize result dropped: stale trace (task cancelled or replaced)"));
  EXPECT_THAT(pasted(), IsEmpty());
}

}  // namespace
}  // namespace talvoro::testing
