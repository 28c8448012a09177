// The long dictation pipeline on the test clock with the service doubles: the request it sends, each road
// of the rewrite (organized, card, error, time-out, blank), and what the runtime then does with the
// organized result: paste it or show the card.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using core::Domain;
using core::Scene;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 80 characters: a long dictation.
const std::string kDictation =
    "今天下午三点我们在二楼会议室讨论下个季度的产品规划，请大家提前准备好各自负责模块的进度报告和遇到的主要问题，"
    "会后由小王整理纪要并发给所有参会的同事，谢谢大家";

// The fixed version "v3" and provider "proxy" reappear in the expected results and log lines, so
// they have to change together. The fallback uses other values for both, which lets a test tell a
// service reply from the local text.
core::LlmOrganizeResponse reply(std::string text, std::optional<std::string> output_kind = "text") {
  return core::LlmOrganizeResponse{
      .text = std::move(text), .prompt_version = "v3", .provider = "proxy", .output_kind = std::move(output_kind)};
}

// The tests drive the pipeline in two halves. run_pipeline runs the rewrite, whose outcome is
// posted as a command and not returned. organized, or next_posted directly, then takes that
// command out of the queue, and handing it back through dispatch is what pastes the text or shows
// the card.
class LongPipelineTest : public ::testing::Test {
 protected:
  LongPipelineTest() {
    fixture.focus->set_frontmost(focus);
    // The router's answer is fixed, so the route in the request and in the logs is known. The
    // confidence 0.75 is exactly representable as a float, so it prints as 0.75 in the JSON text
    // and not as a rounded neighbour.
    fixture.router->decision =
        core::RouteDecision{.confidence = 0.75F, .style = std::nullopt, .domain = Domain::General, .scene = Scene::Document};
    fixture.app.add_window(kResultCard);
  }

  // A long press as the coordinator hands it over: in Organizing.
  core::TaskContext& open_task() {
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Long, focus);
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Organizing;
    return *task;
  }
  // Returning means that the pipeline has run to its end and its result is waiting to be fetched.
  // The task is still in place then, because the result has not been dispatched yet.
  void run_pipeline(std::string text) {
    ASSERT_TRUE(RuntimeFixture::finished(
        fixture.run(fixture.runtime->execute_side_effect(core::side_effect::RunLongPressPipeline{std::move(text)}))));
  }
  // The worker's result; `accept` hands it to the runtime as its loop would.
  core::worker::Organized organized(bool accept) {
    // Takes one command out of the queue, so a second call would wait for another one. A missing
    // command or one of a different type is reported as a failure and gives back an empty result,
    // so the caller's later checks can still run.
    std::optional<core::RuntimeCommand> posted = fixture.next_posted();
    EXPECT_TRUE(posted.has_value());
    const auto* result = posted ? posted->get_if<core::worker::Organized>() : nullptr;
    EXPECT_NE(result, nullptr);
    // The result points into the posted command, so it is copied before the command is moved into
    // dispatch below. Reading it after the move would see a moved-from value.
    core::worker::Organized copy = result ? *result : core::worker::Organized{};
    if (accept && posted) {
      EXPECT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(*posted)))));
    }
    return copy;
  }

  core::FocusSnapshot focus{.app_name = "Pages", .app_executable = "com.apple.iWork.Pages", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

TEST_F(LongPipelineTest, EachRewriteRoadReportsAnOrganizedResultThatIsPastedOrShownOnTheCard) {
  const core::ResultCardLongOrganize card{.card_kind = "long_organize", .body = "会议安排", .outline = {"一、时间地点"}};
  core::LlmOrganizeResponse with_card = reply("会议安排：周五下午三点。", "card");
  with_card.result_card = card;
  // A row pairs what the organizer answers with the result the worker has to post, the line it has
  // to log and where the text has to end up. The first two rows are replies that are used as they
  // are, and the other three end in the same local fallback.
  struct Case {
    std::string name;
    core::OrganizeResult result;
    core::worker::Organized expected;  // without its trace id
    std::string log_line;
    bool card_shown;
  };
  // The fallback carries the cleaned text of the rule engine, not the raw dictation. Its version
  // and provider are both "fallback", and its kind is "text", so a failed rewrite is pasted and
  // does not open the card.
  const core::worker::Organized fallback{
      .text = "整理前的本地文字", .prompt_version = "fallback", .provider = "fallback", .output_kind = "text"};
  const Case cases[] = {
      {"organized", reply("会议纪要：周五下午三点开会。"),
       {.text = "会议纪要：周五下午三点开会。", .prompt_version = "v3", .provider = "proxy", .output_kind = "text"},
       "[organizer] LLM 整理完成: provider=proxy, version=v3, output_kind=text, has_card=false", false},
      {"card", with_card,
       {.text = "会议安排：周五下午三点。", .prompt_version = "v3", .provider = "proxy", .output_kind = "card",
        .result_card = card},
       "[organizer] LLM 整理完成: provider=proxy, version=v3, output_kind=card, has_card=true", true},
      {"error", std::unexpected(std::string("ERR_LLM_003: 代理服务不可达")), fallback,
       "[organizer] rewrite failed; use fallback: ERR_LLM_003: 代理服务不可达", false},
      {"time-out", std::unexpected(std::string("ERR_LLM_001: 请求超时")), fallback,
       "[organizer] rewrite failed; use fallback: ERR_LLM_001: 请求超时", false},
      {"blank reply", reply(" \n\u3000"), fallback,
       "[organizer] rewrite failed; use fallback: ERR_LLM_002: /rewrite 返回空文本", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture fresh{nullptr, PostedCommands::ToTest};
    fresh.focus->set_frontmost(focus);
    fresh.app.add_window(kResultCard);
    // The cleaned text differs from kDictation on purpose: in the three failing rows it shows
    // which of the two local texts the pipeline falls back to.
    fresh.rule_engine->cleaned = "整理前的本地文字";
    fresh.organizer->next_result = c.result;
    core::TaskContext* task = fresh.runtime->coordinator().start_task(core::PressType::Long, focus);
    task->state = core::TaskState::Organizing;
    const std::string trace_id = task->trace_id;
    ASSERT_TRUE(RuntimeFixture::finished(
        fresh.run(fresh.runtime->execute_side_effect(core::side_effect::RunLongPressPipeline{kDictation}))));

    std::optional<core::RuntimeCommand> posted = fresh.next_posted();
    ASSERT_TRUE(posted.has_value());
    ASSERT_NE(posted->get_if<core::worker::Organized>(), nullptr);
    // The table cannot know the trace id, since it belongs to the task opened a few lines above.
    // It is filled in here so that the whole result, card included, can be compared in one step.
    core::worker::Organized expected = c.expected;
    expected.trace_id = trace_id;
    EXPECT_EQ(*posted->get_if<core::worker::Organized>(), expected);
    EXPECT_TRUE(fresh.log.contains(c.log_line));
    ASSERT_EQ(fresh.organizer->calls.size(), 1u);
    EXPECT_FALSE(fresh.organizer->calls[0].timeout_ms.has_value());  // the organizer's own limit and retry

    // Dispatching by hand does what the loop would do with the posted command. This is the step
    // that ends the task, so the checks on the injector and the card come after it.
    ASSERT_TRUE(RuntimeFixture::finished(fresh.run(fresh.runtime->dispatch(std::move(*posted)))));
    EXPECT_EQ(fresh.runtime->coordinator().current(), nullptr);
    // The two roads exclude each other: a card result leaves the injector without a request, and a
    // text result is pasted once and shows no card.
    if (c.card_shown) {
      EXPECT_THAT(fresh.injector->requests, IsEmpty());
      const auto shown = fresh.events.named("result_card_show");
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].payload["kind"], "long_organize");
      EXPECT_EQ(shown[0].payload["text"], c.expected.text);
    } else {
      ASSERT_EQ(fresh.injector->requests.size(), 1u);
      EXPECT_EQ(fresh.injector->requests[0].text, c.expected.text);
      EXPECT_TRUE(fresh.events.named("result_card_show").empty());
    }
  }
}

TEST_F(LongPipelineTest, TheRequestCarriesTheCleanedTextRouteAliasesAndPreferences) {
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("voice_language", "zh"));
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("length_hint", "short"));
  // The flag comes back in the request as rollout_short_press_model_first, although this is a long
  // press. The test without a task leaves the flag alone and expects false.
  core::write_rollout_flag(*fixture.rollout, true);
  // The two numbers go different ways. The log reports the 2 replacements, while the request lists
  // the one alias candidate. The aliased text itself does not show up in the request, because the
  // cleaned text takes its place as base_result and raw_asr stays the dictation.
  fixture.dictionary_entries->aliases = core::AliasApplication{
      .text = "别名换过的文字", .candidates = {{.alias = "拍森", .term = "Python"}}, .replacements = 2};
  fixture.rule_engine->cleaned = "清理后的文字";
  core::TaskContext& task = open_task();
  const std::string trace_id = task.trace_id;
  fixture.clock.advance(std::chrono::milliseconds(1500));

  run_pipeline(kDictation);
  // The result is taken but not dispatched. Accepting it would end the task, and the checks on the
  // route and the time stamps below need the task to be still open.
  organized(false);

  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  EXPECT_EQ(fixture.organizer->calls[0].base_url, "https://cn.voice.test/api");
  // The request is compared as dumped text, so the order of the keys and the absence of further
  // fields are checked as well. A new field in the request has to be added here at its exact
  // place.
  EXPECT_EQ(common::json::dump(core::to_json(fixture.organizer->calls[0].request)),
            R"({"trace_id":")" + trace_id + R"(","raw_asr":")" + kDictation +
                R"(","base_result":"清理后的文字","input_language":"zh","domain":"general","scene":"document",)"
                R"("style":"standard","length_hint":"short","app_name":"Pages","window_title":"",)"
                R"("route_confidence":0.75,"rollout_short_press_model_first":true,"candidate_terms":[],)"
                R"("dictionary_alias_candidates":[{"alias":"拍森","term":"Python"}]})");
  EXPECT_TRUE(fixture.log.contains("[runtime] 长按路由: domain=General, scene=Document, confidence=0.75"));
  EXPECT_TRUE(fixture.log.contains("[dictionary] alias_applied stage=long_press domain=General replacements=2"));
  // The task was opened directly on the coordinator, not through a recording start, so no caret
  // context was read for it. That is reported as a failed probe in append mode with zero lengths,
  // and the pipeline carries on.
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] long_press_uia_context: probe=Failed, mode=Append, before_len=0, after_len=0, selected_len=0"));
  EXPECT_TRUE(
      fixture.log.contains("[runtime] rewrite candidate_terms count=0 domain=General scene=Document via=long_press_skip"));

  const core::TaskContext* current = fixture.runtime->coordinator().current();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->route, fixture.router->decision);
  // The stamp must be present before the two are compared, since two empty optionals would also be
  // equal.
  ASSERT_TRUE(current->asr_end_at);
  EXPECT_EQ(current->organize_start_at, current->asr_end_at);
  EXPECT_EQ(current->length_hint, core::LengthHint::Short);
  EXPECT_EQ(current->style, core::StyleId::Standard);
}

TEST_F(LongPipelineTest, WithoutATaskTheRequestNamesNoApplicationAndTheAliasedTextIsTheBase) {
  // With nothing from the rule engine, the base falls back to the text after the aliases. No
  // aliases are set here, so that text is the dictation itself.
  fixture.rule_engine->cleaned = "";
  run_pipeline(kDictation);
  const core::worker::Organized result = organized(false);
  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  const Json request = core::to_json(fixture.organizer->calls[0].request);
  EXPECT_EQ(request["trace_id"], "");
  EXPECT_EQ(request["base_result"], kDictation);
  EXPECT_FALSE(request.contains("app_name"));
  EXPECT_FALSE(request.contains("window_title"));
  EXPECT_EQ(request["rollout_short_press_model_first"], false);
  EXPECT_FALSE(request.contains("dictionary_alias_candidates"));
  // The default reply is an unreachable service: the fallback is the aliased text.
  EXPECT_EQ(result.text, kDictation);
  EXPECT_EQ(result.provider, "fallback");
}

// The recording is started through the runtime because that is where the caret context is read and
// tied to the trace. The pipeline then looks it up for the same trace. A task opened with
// open_task would find none.
TEST_F(LongPipelineTest, TheCaretContextOfItsOwnTraceIsKeptForTheOverlapTrimsAndNotSent) {
  fixture.caret_reads->context = platform::UiaContext{.before = "前文",
                                                      .after = "  ",
                                                      .selected = "选中的字",
                                                      .mode = platform::InsertMode::ReplaceSelection,
                                                      .probe = platform::UiaProbeSource::TextPattern};
  // Without a capture to hand out the recording start would fail and leave no task. The local
  // variable also keeps the rest of the fake capture alive while the test runs.
  FakeCapture capture = make_fake_capture();
  fixture.audio_capture->next_start = std::move(capture.session);
  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(
      fixture.runtime->start_recording_with_press_type(core::PressType::Long, app::RecordingStartSource::role_capture))));
  ASSERT_NE(fixture.runtime->coordinator().current(), nullptr);
  // No key release is sent in this test, so the state that the coordinator would have reached is
  // set by hand.
  fixture.runtime->coordinator().current()->state = core::TaskState::Organizing;

  run_pipeline(kDictation);
  // The logged lengths are those of the text as it was read, in characters. The two blanks after
  // the caret count as after_len=2, even though the task stores no text for that side.
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] long_press_uia_context: probe=TextPattern, mode=ReplaceSelection, before_len=2, after_len=2, "
      "selected_len=4"));
  const core::TaskContext* task = fixture.runtime->coordinator().current();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->cursor_before_text, "前文");
  EXPECT_EQ(task->cursor_after_text, std::nullopt);  // blank after the caret
  organized(false);
  ASSERT_EQ(fixture.organizer->calls.size(), 1u);
  // The context stays on the device: it is kept in the task for trimming the insert, while the
  // request to the organizer leaves its signals empty.
  EXPECT_EQ(fixture.organizer->calls[0].request.context_signals, std::nullopt);
}

}  // namespace
}  // namespace talvoro::testing
