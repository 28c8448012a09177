// The help-me-do pipeline: what a recognised instruction becomes (the task, its events, the dispatched
// dictation), the material gate, the selection it carries, and each answer road: the local answer, the
// agent page's hand-over with its watchdog on the test clock, and the request to the fake voice proxy
// with every kind of reply.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history_service/history_service.hpp"
#include "runtime_fixture.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;
using common::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds the verdict the fake router hands back: high confidence, ready to execute, with one
// material listed as both required and available. The contract thus claims its material is there
// even for SelectedText, which lets a test show that the pipeline checks what was really captured
// and not this claim.
core::HelpMeDoIntentContract gate_says(core::ExecutionPath path, core::IntentKind intent = core::IntentKind::GenerateText,
                                       core::MaterialKind material = core::MaterialKind::AsrText) {
  core::HelpMeDoIntentContract contract;
  contract.intent = intent;
  contract.confidence = core::Confidence::High;
  contract.primary_material = material;
  contract.required_materials = {material};
  contract.available_materials = {material};
  contract.capability_status = core::CapabilityStatus::Available;
  contract.decision_state = core::DecisionState::Execute;
  contract.execution_path = path;
  // This reason is repeated word for word in the expected request body and in the expected router
  // log line, so changing it here means changing both.
  contract.reasons = {"draft keywords"};
  contract.reason_chain = {"raw_asr captured", "draft keywords"};
  contract.contract_id = std::string(core::kHelpMeDoContractId);
  return contract;
}

class HelpMeDoPipelineTest : public ::testing::Test {
 protected:
  // The trailing slash is deliberate: requests must still arrive at exactly "/help-me-do" when the
  // configured base address ends in one. Other tests pass the address without it.
  HelpMeDoPipelineTest() { use_voice_service(proxy.base_url() + "/"); }

  // The runtime's voice base address, with a machine token for it.
  void use_voice_service(const std::string& base_url) {
    // Both regional defaults get the same address, so the fake proxy is reached whichever of them
    // the route picks.
    fixture.route = std::make_shared<core::ProxyRoute>("cn", core::RegionDefaults{base_url, base_url},
                                                       fake_environment({}));
    // The credentials are built on the route stored just above, so the two are replaced together
    // and in this order. Swapping the route alone would leave the credentials holding the previous
    // one.
    fixture.proxy_credentials = std::make_shared<core::http::ProxyCredentials>(
        fixture.route, core::http::MachineTokens{"machine-token", std::nullopt, std::nullopt, std::nullopt});
    // Handing the services over again comes last, once the new route and credentials are both in
    // place in the fixture.
    fixture.runtime->set_recording_services(fixture.recording_services());
  }

  // Switches the agent page off, so that text generation and search become requests to the proxy.
  // Tests that leave this out run with the takeover on, which is what the hand-over tests rely on.
  // The assertion leaves just this helper when it fails; the calling test carries on.
  void answer_by_the_service() {
    ASSERT_TRUE(fixture.preferences->save_preference_blocking("agent_takeover_active", "false"));
  }

  // The dictation whose recognised text is the instruction, as the coordinator hands it over.
  core::TaskContext& dictation() {
    // The returned reference points at the coordinator's current task. The pipeline ends that
    // dictation, after which current() is null, so callers copy the trace id before they run it.
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::HelpMeDo, notes);
    EXPECT_NE(task, nullptr);
    // No recogniser runs here, so the state is set by hand to the one in which the instruction is
    // handed over.
    task->state = core::TaskState::Organizing;
    return *task;
  }

  // A dictation started by a real recording start, which also takes the context baseline of its trace.
  core::TaskContext& recorded_dictation() {
    FakeCapture capture = make_fake_capture();
    // The fake session has to be in place before the start below, which is the step that takes it.
    fixture.audio_capture->next_start = std::move(capture.session);
    EXPECT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->start_recording_with_press_type(
        core::PressType::HelpMeDo, app::RecordingStartSource::role_capture))));
    core::TaskContext* task = fixture.runtime->coordinator().current();
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Organizing;
    return *task;
  }

  // Runs the side effect to its end, but the answer is not part of that: it comes later as a
  // posted command, and the request to the proxy may also still be on its way. Tests therefore
  // wait for the request or read the posted command before checking either.
  void run_pipeline(std::string text) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(
        fixture.runtime->execute_side_effect(core::side_effect::RunHelpMeDoPipeline{std::move(text)}))));
  }

  // The one task the pipeline made.
  core::HelpMeDoTask only_task() const {
    // A wrong count is reported as a failure, and an empty list yields a default task, so the test
    // goes on to its other checks without reading the front of an empty vector.
    const auto tasks = fixture.help_me_do->snapshot();
    EXPECT_EQ(tasks.size(), 1U);
    return tasks.empty() ? core::HelpMeDoTask{} : tasks.front();
  }

  // Takes the next posted command and insists on its type. A command of another type is used up as
  // well, reported as a failure and answered with nullopt, so callers must assert on the result
  // before they dereference it.
  template <typename Result>
  std::optional<Result> posted() {
    std::optional<core::RuntimeCommand> command = fixture.next_posted();
    if (!command || command->get_if<Result>() == nullptr) {
      ADD_FAILURE() << "no " << Result::kName << " posted";
      return std::nullopt;
    }
    return *command->get_if<Result>();
  }

  // The empty title still travels: a request made for a dictation has "window_title" set to "",
  // while a request without a dictation has an empty context object.
  const core::FocusSnapshot notes{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""};
  // Declared before the fixture and so destroyed after it: the server outlives the runtime that
  // sends requests to it.
  FakeVoiceProxy proxy;
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

// Runs the pipeline with no dictation started. The task is still made and the request still sent;
// the trace id is merely empty.
TEST_F(HelpMeDoPipelineTest, WithoutATaskTheRequestCarriesNoTraceNoContextAndNoSelection) {
  answer_by_the_service();
  fixture.intent_router->contract = gate_says(core::ExecutionPath::TextGenerate);
  // The blanks around the instruction are part of the test: the router and the request must both
  // see it trimmed.
  run_pipeline("  帮我写一封请假邮件 ");

  ASSERT_TRUE(proxy.wait_for_requests("POST", "/help-me-do", 1));
  const auto requests = proxy.requests("POST", "/help-me-do");
  ASSERT_EQ(requests.size(), 1U);
  const core::HelpMeDoTask task = only_task();
  // Compares the body as text and not as parsed JSON, which pins the order of the fields and rules
  // out extra ones. The task id is spliced in because the pipeline makes it up on each run.
  EXPECT_EQ(requests[0].body, R"({"trace_id":"","task_id":")" + task.task_id +
                                  R"(","instruction":"帮我写一封请假邮件","skill_hint":"text_generate",)"
                                  R"("route_confidence":"high","route_reasons":["draft keywords"],"context":{},)"
                                  R"("output":{"preferred_result":"text"}})");
  EXPECT_EQ(requests[0].header("X-Voice-Token"), "machine-token");
  EXPECT_THAT(fixture.intent_router->instructions, ElementsAre("帮我写一封请假邮件"));
  // No dictation to archive, yet the pages still hear the end of it.
  EXPECT_EQ(fixture.events.named("task_state_changed").back().payload,
            (Json{{"state", "idle"}, {"trace_id", ""}, {"domain", nullptr}, {"press_type", nullptr}}));
  // The length in this line is in UTF-8 bytes: 9 characters of 3 bytes each give 27. The check
  // below it searches all log lines for a piece of the instruction, since the spoken words must
  // stay out of the log.
  EXPECT_TRUE(fixture.log.contains("[help-me-do] start trace= task=" + task.task_id + " instruction_len=27"));
  EXPECT_THAT(fixture.log.lines(), Not(::testing::Contains(HasSubstr("请假"))));
}

TEST_F(HelpMeDoPipelineTest, ADispatchedInstructionBecomesARunningTaskAndEndsItsDictation) {
  answer_by_the_service();
  // Intent and path are set apart on purpose. Summarize gives the task its "qa" hint, while the
  // path alone makes the skill hint text_generate.
  fixture.intent_router->contract = gate_says(core::ExecutionPath::TextGenerate, core::IntentKind::Summarize);
  core::TaskContext& task = dictation();
  // Copied now because the dictation is gone once the pipeline has run.
  const std::string trace_id = task.trace_id;
  run_pipeline("总结一下今天的会议");

  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  const core::HelpMeDoTask created = only_task();
  EXPECT_EQ(created.status, core::HelpMeDoTaskStatus::Running);
  EXPECT_EQ(created.trace_id, trace_id);
  EXPECT_EQ(created.instruction, "总结一下今天的会议");
  EXPECT_EQ(created.kind, core::HelpMeDoTaskKind::Text);
  EXPECT_EQ(created.source_kind, core::HelpMeDoSourceKind::None);
  // The task keeps the focus the dictation was started with, and the request context further down
  // is filled from the same application name and title.
  EXPECT_EQ(created.focus, notes);
  EXPECT_EQ(created.intent_hint, "qa");
  ASSERT_TRUE(created.diagnostics);
  EXPECT_EQ(created.diagnostics->execution_path, "text_generate");

  // The task first, then the dictation's end: archived as dispatched, then idle with no trace.
  EXPECT_THAT(fixture.events.names(),
              ElementsAre("task_state_changed", "help_me_do_task_upsert", "task_state_changed", "task_state_changed"));
  EXPECT_EQ(fixture.events.events()[1].payload["task"]["status"], "running");
  // The archiving event still carries the dictation's trace; the idle event after it carries an
  // empty one. Swapping the two would tell the pages that the dictation is over before they hear
  // how it ended.
  EXPECT_EQ(fixture.events.events()[2].payload["trace_id"], trace_id);
  EXPECT_EQ(fixture.events.events()[3].payload["trace_id"], "");
  {
    // The inner block releases the read model's lock before the test goes on to wait for the
    // request.
    auto model = fixture.read_model->lock();
    EXPECT_EQ((*model)->current_state, "idle");
    EXPECT_EQ((*model)->last_task_result, "help_me_do_dispatched");
  }
  ASSERT_TRUE(proxy.wait_for_requests("POST", "/help-me-do", 1));
  const Json body = Json::parse(proxy.requests("POST", "/help-me-do")[0].body);
  EXPECT_EQ(body["trace_id"], trace_id);
  // The executable name is known from the focus but is not sent; the exact comparison would catch
  // it being added.
  EXPECT_EQ(body["context"], (Json{{"app_name", "备忘录"}, {"window_title", ""}}));
  // The lengths here count characters, 9 for this instruction, unlike the 27 bytes in the start
  // line of the previous test.
  EXPECT_TRUE(fixture.log.contains(
      "[help-me-do-router] raw_asr_len=9, normalized_len=9, intent=summarize, material=asr_text, output=text, "
      "skill_hint=text_generate, preferred_result=text, execution_path=text_generate, decision_state=execute, "
      "capability_status=available, confidence=high, needs_card=false, reasons=[\"draft keywords\"], missing=[], "
      "chain=[\"raw_asr captured\", \"draft keywords\"]"));
}

// The body of the reply decides the outcome, not its HTTP status: an "ok" answer sent with status
// 500 is still an answer. A refusal that brings a message also completes, with that message as its
// text; a refusal without one fails.
TEST_F(HelpMeDoPipelineTest, TheServicesRepliesBecomeAnAnswerOrAFailureWithTheCleanedInstruction) {
  using core::worker::HelpMeDoCompleted;
  using core::worker::HelpMeDoFailed;
  struct Case {
    std::string name;
    FakeReply reply;
    // The variant's type says which command is expected. The task id is left blank because each
    // run makes a new one; it is filled in before the comparison.
    std::variant<HelpMeDoCompleted, HelpMeDoFailed> outcome;  // without the task id
  };
  // Differs from the instruction passed in below, which proves that a failure falls back to the
  // rule engine's cleaned text and not to the raw words.
  const std::string fallback = "清理后的指令";
  // Texts and messages come out trimmed, and a provider or model left out of the reply becomes
  // "unknown". A refusal without words takes the service's own error code if there is one,
  // otherwise ERR_HMD_100, with the HTTP status as message. Blank text and an unreadable reply
  // both become ERR_HMD_102.
  const Case cases[] = {
      {"answer", FakeReply::json(R"({"ok":true,"text":" 写好了 ","provider":"qwen","model":"q1","duration_ms":120})"),
       HelpMeDoCompleted{.text = "写好了", .provider = "qwen", .model = "q1", .duration_ms = 120}},
      {"answer with status 500", FakeReply::json(R"({"ok":true,"text":"答案"})", 500),
       HelpMeDoCompleted{.text = "答案", .provider = "unknown", .model = "unknown"}},
      {"card asked for", FakeReply::json(R"({"ok":true,"text":"答案","needs_card":true})"),
       HelpMeDoCompleted{.text = "答案", .provider = "unknown", .model = "unknown", .needs_card = true}},
      {"friendly refusal", FakeReply::json(R"({"ok":false,"message":"  暂时不可用  "})"),
       HelpMeDoCompleted{.text = "暂时不可用", .provider = "fallback", .model = "friendly_unavailable"}},
      {"refusal without words, 503", FakeReply::json(R"({"ok":false})", 503),
       HelpMeDoFailed{.fallback_text = fallback, .code = "ERR_HMD_100", .message = "HTTP 503 Service Unavailable"}},
      {"refusal with its code", FakeReply::json(R"({"ok":false,"error_code":"ERR_HMD_105"})", 502),
       HelpMeDoFailed{.fallback_text = fallback, .code = "ERR_HMD_105", .message = "HTTP 502 Bad Gateway"}},
      {"blank answer", FakeReply::json(R"({"ok":true,"text":"   "})"),
       HelpMeDoFailed{.fallback_text = fallback, .code = "ERR_HMD_102", .message = "/help-me-do 返回空文本"}},
      {"no ok", FakeReply::json(R"({"text":"x"})"),
       HelpMeDoFailed{.fallback_text = fallback,
                      .code = "ERR_HMD_102",
                      .message = "响应解析失败 (HTTP 200 OK): missing field `ok`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own proxy and runtime, so the first posted command and the single task
    // belong to this case and nothing is left over from the one before.
    FakeVoiceProxy service;
    // The reply is set before the pipeline runs, since the request may go out at once.
    service.reply("POST", "/help-me-do", {c.reply});
    RuntimeFixture fresh{nullptr, PostedCommands::ToTest};
    fresh.intent_router->contract = gate_says(core::ExecutionPath::TextGenerate);
    fresh.rule_engine->cleaned = fallback;
    ASSERT_TRUE(fresh.preferences->save_preference_blocking("agent_takeover_active", "false"));
    fresh.route = std::make_shared<core::ProxyRoute>(
        "cn", core::RegionDefaults{service.base_url(), service.base_url()}, fake_environment({}));
    // No machine tokens are given here; the request is sent and answered all the same.
    fresh.proxy_credentials = std::make_shared<core::http::ProxyCredentials>(fresh.route, core::http::MachineTokens{});
    fresh.runtime->set_recording_services(fresh.recording_services());
    ASSERT_TRUE(RuntimeFixture::finished(
        fresh.run(fresh.runtime->execute_side_effect(core::side_effect::RunHelpMeDoPipeline{"帮我写周报"}))));

    const std::optional<core::RuntimeCommand> command = fresh.next_posted();
    ASSERT_TRUE(command);
    const std::string task_id = fresh.help_me_do->snapshot().at(0).task_id;
    if (const auto* expected = std::get_if<HelpMeDoCompleted>(&c.outcome)) {
      ASSERT_NE(command->get_if<HelpMeDoCompleted>(), nullptr);
      // The expected value is copied because the case table is const. Comparing whole structs also
      // checks the fields a case does not name, such as needs_card staying at its default.
      HelpMeDoCompleted with_id = *expected;
      with_id.task_id = task_id;
      EXPECT_EQ(*command->get_if<HelpMeDoCompleted>(), with_id);
    } else {
      ASSERT_NE(command->get_if<HelpMeDoFailed>(), nullptr);
      HelpMeDoFailed with_id = std::get<HelpMeDoFailed>(c.outcome);
      with_id.task_id = task_id;
      EXPECT_EQ(*command->get_if<HelpMeDoFailed>(), with_id);
    }
  }
}

TEST_F(HelpMeDoPipelineTest, AnUnreachableServiceFailsWithItsCode) {
  answer_by_the_service();
  // Held in a local until the test ends, so the refused address stays reserved while the request
  // is tried.
  const RefusedPort refused;
  // Replaces the address set by the constructor, together with its credentials.
  use_voice_service(refused.base_url());
  fixture.intent_router->contract = gate_says(core::ExecutionPath::Search, core::IntentKind::Search);
  run_pipeline("搜一下明天的天气");
  const auto failed = posted<core::worker::HelpMeDoFailed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, "ERR_HMD_103");
  EXPECT_EQ(failed->message, "代理服务不可达");
  EXPECT_EQ(failed->fallback_text, "搜一下明天的天气");
  // The length counts characters: the message has 7, which would be 21 bytes in UTF-8.
  EXPECT_TRUE(fixture.log.contains("[help-me-do] failed: code=ERR_HMD_103, message_len=7, fallback=base_result"));
}

// The agent takeover is left on here, yet the clarify path goes neither to the page nor to the
// service. The question has just 10 characters, short enough to be pasted, so needs_card is what
// sends it to the card.
TEST_F(HelpMeDoPipelineTest, TheGatesOtherPathsAreAnsweredLocallyAndAlwaysOnTheCard) {
  core::HelpMeDoIntentContract clarify = gate_says(core::ExecutionPath::Clarify, core::IntentKind::Ambiguous);
  clarify.clarification_question = "你是想改写还是翻译？";
  fixture.intent_router->contract = clarify;
  core::TaskContext& task = dictation();
  const std::string trace_id = task.trace_id;
  run_pipeline("弄一下");
  const auto answer = posted<core::worker::HelpMeDoCompleted>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (core::worker::HelpMeDoCompleted{.task_id = only_task().task_id,
                                                      .text = "你是想改写还是翻译？",
                                                      .provider = "local_placeholder",
                                                      .model = "unimplemented_capability",
                                                      .duration_ms = 0,
                                                      .needs_card = true}));
  EXPECT_TRUE(fixture.log.contains("[help-me-do] local placeholder trace=" + trace_id + " task=" + answer->task_id));
  // Checked after the answer has arrived, so a request made on the way to it would already be
  // recorded.
  EXPECT_THAT(proxy.requests("POST", "/help-me-do"), IsEmpty());
}

// The contract lists the selection as available, but this dictation was started without a
// recording start and captured none. The pipeline has to go by the capture: it ends the dictation
// with an error before any task is made.
TEST_F(HelpMeDoPipelineTest, AnInstructionOnTheSelectionWithoutOneFailsTheDictationAndMakesNoTask) {
  fixture.intent_router->contract =
      gate_says(core::ExecutionPath::TextGenerate, core::IntentKind::Translate, core::MaterialKind::SelectedText);
  core::TaskContext& task = dictation();
  const std::string trace_id = task.trace_id;
  run_pipeline("把选中的翻译成英文");

  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo selected text required but not captured: source_kind=None"));
  EXPECT_THAT(fixture.help_me_do->snapshot(), IsEmpty());
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  const auto notices = fixture.events.named("error_notice");
  // Asserted before indexing, as the next check reads the first notice.
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].payload, (Json{{"code", "ERR_HMD_NO_MATERIAL"},
                                      {"message", "selected text was not captured; please reselect and retry"}}));
  auto model = fixture.read_model->lock();
  EXPECT_EQ((*model)->last_task_result, "failed:ERR_HMD_NO_MATERIAL");
  EXPECT_EQ((*model)->last_task_trace_id, trace_id);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value()) << "no answer task was started";
}

TEST_F(HelpMeDoPipelineTest, ACapturedSelectionTravelsWithTheRequestAndGuardsItsReplacement) {
  answer_by_the_service();
  fixture.intent_router->contract =
      gate_says(core::ExecutionPath::TextGenerate, core::IntentKind::Translate, core::MaterialKind::SelectedText);
  fixture.context_capture->decision = core::ContextSource::Selection;
  fixture.context_capture->selected_text = "今天天气很好";
  // Set before the recording starts, so the baseline taken there names the application that is
  // still in front when the selection is read.
  fixture.focus->set_frontmost(notes);
  // The trace id is copied out in the same statement, before the pipeline ends the dictation.
  const std::string trace_id = recorded_dictation().trace_id;
  run_pipeline("把选中的翻译成英文");

  const core::HelpMeDoTask created = only_task();
  EXPECT_EQ(created.source_kind, core::HelpMeDoSourceKind::SelectedText);
  ASSERT_EQ(created.context_blocks.size(), 1U);
  EXPECT_EQ(created.context_blocks[0].text, "今天天气很好");
  // Counted in characters: 6 here, where UTF-8 would take 18 bytes.
  EXPECT_EQ(created.context_blocks[0].chars, 6U);
  // The guard is filed under the task's id and carries the dictation's trace. The check for its
  // presence comes first because at() throws on a missing key.
  ASSERT_TRUE(fixture.runtime->replace_guards().contains(created.task_id));
  EXPECT_EQ(fixture.runtime->replace_guards().at(created.task_id).trace_id, trace_id);

  ASSERT_TRUE(proxy.wait_for_requests("POST", "/help-me-do", 1));
  // Kept by value because the parsed body is a temporary that is gone at the end of this
  // statement.
  const Json items = Json::parse(proxy.requests("POST", "/help-me-do")[0].body)["context"]["text_items"];
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0]["source"], "selected_text");
  EXPECT_EQ(items[0]["role"], "selected_context");
  EXPECT_EQ(items[0]["text"], "今天天气很好");
  // A replacement of the selection always goes to the card.
  const auto answer = posted<core::worker::HelpMeDoCompleted>();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->needs_card);
}

// The contract needs nothing but the spoken text, so a selection that is skipped does not fail the
// dictation: the task is made with no source. Had the contract required the selection, the
// dictation would end in an error, as in the test without a capture.
TEST_F(HelpMeDoPipelineTest, TheSelectionIsNotReadFromAnotherApplication) {
  fixture.intent_router->contract = gate_says(core::ExecutionPath::TextGenerate);
  fixture.context_capture->decision = core::ContextSource::Selection;
  fixture.context_capture->selected_text = "别的窗口的文字";
  fixture.focus->set_frontmost(notes);
  recorded_dictation();
  // The focus moves after the recording start and before the pipeline, so the baseline names one
  // application and the one in front is another.
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "终端", .app_executable = "com.apple.Terminal", .window_title = ""});
  run_pipeline("帮我改写一下");
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo selection capture skipped: focus mismatch"));
  EXPECT_EQ(only_task().source_kind, core::HelpMeDoSourceKind::None);
}

// Leaves the takeover preference untouched, so text generation goes to the agent page. A watchdog
// then runs on the fixture's timers in two stages: the page has 60 s to take the task, and a task
// it has taken must end within 300 s of the hand-over, that is 240 s more.
class AgentHandOverTest : public HelpMeDoPipelineTest {
 protected:
  // Hands a text-generation task to the agent page; answers its id.
  std::string hand_over() {
    fixture.intent_router->contract = gate_says(core::ExecutionPath::TextGenerate);
    dictation();
    run_pipeline("帮我起草一份通知");
    return only_task().task_id;
  }

  // Reads the store afresh on each call, which lets the polling below see a change of status. An
  // unknown id throws from value().
  core::HelpMeDoTask task(const std::string& id) const { return fixture.help_me_do->get(id).value(); }

  // The watchdog has failed the task and told the pages (it logs first, then marks and emits).
  bool failed_and_announced(const std::string& id) const {
    // Waits for the event as well as the status, because the status changes first; a test that
    // looked at the status alone could go on before the pages were told.
    return eventually([&] {
      const auto upserts = fixture.events.named("help_me_do_task_upsert");
      return task(id).status == core::HelpMeDoTaskStatus::Failed && !upserts.empty() &&
             upserts.back().payload["task"]["status"] == "failed";
    });
  }
};

TEST_F(AgentHandOverTest, TheAgentPageGetsTheTaskAndNothingIsAsked) {
  const std::string id = hand_over();
  EXPECT_TRUE(fixture.log.contains(
      "[help-me-do] takeover=true execution_path=text_generate → skip /help-me-do, task stays Running awaiting renderer "
      "Agent report (task=" + id + ", trace=" + task(id).trace_id + ", instruction_len=8)"));
  EXPECT_EQ(task(id).status, core::HelpMeDoTaskStatus::Running);
  EXPECT_EQ(task(id).intent_hint, "draft");
  EXPECT_THAT(proxy.requests("POST", "/help-me-do"), IsEmpty());
  // Nothing was posted either: the pipeline leaves the task running, and its end has to come from
  // the page's report or from the watchdog.
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
}

TEST_F(AgentHandOverTest, ATaskThePageNeverTakesFailsAfterSixtySeconds) {
  const std::string id = hand_over();
  // Waits until the watchdog's timer is pending before moving the clock, as time moved earlier
  // would not count towards it. 59 s leaves the task one second short of its limit, and the next
  // step reaches 60 s exactly.
  fixture.advance_when_pending(1, 59s);
  EXPECT_EQ(task(id).status, core::HelpMeDoTaskStatus::Running);
  fixture.timers.advance(1s);
  EXPECT_TRUE(fixture.logged("[help-me-do] takeover NOT acknowledged within 60s — card never engaged, fail "
                             "ERR_AGENT_TIMEOUT (task=" + id + ")"));
  ASSERT_TRUE(failed_and_announced(id));
  EXPECT_EQ(task(id).error_code, "ERR_AGENT_TIMEOUT");
  EXPECT_EQ(task(id).error_message, "Agent 未接手任务");
}

TEST_F(AgentHandOverTest, ATakenTaskReportedInTimeIsLeftAlone) {
  const std::string id = hand_over();
  fixture.advance_when_pending(1, 59s);
  // Marked at 59 s, just before the watchdog looks. Without it the next second would fail the task
  // as never taken.
  fixture.help_me_do->mark_agent_acknowledged(id);
  fixture.timers.advance(1s);
  EXPECT_TRUE(fixture.logged("[help-me-do] takeover acknowledged, extending deadline to 300s run cap (task=" + id + ")"));
  // The second stage needs its own timer, so the clock waits for that one too: 60 s have passed,
  // and 190 s more make 250 s.
  fixture.advance_when_pending(1, 190s);  // 250 s after the hand-over the page reports
  ASSERT_TRUE(fixture.help_me_do->mark_succeeded(id, core::HelpMeDoAnswer{"通知正文", "agent", std::nullopt, 1000}));
  // Brings the total to 300 s, when the watchdog wakes and finds the task already finished.
  fixture.timers.advance(50s);
  // Waits for the timer to be gone before the checks below.
  EXPECT_TRUE(eventually([&] { return fixture.timers.pending() == 0; }));
  EXPECT_EQ(task(id).status, core::HelpMeDoTaskStatus::Succeeded);
  EXPECT_FALSE(fixture.log.contains("[help-me-do] takeover exceeded 300s run cap — fail ERR_AGENT_TIMEOUT (task=" + id +
                                    ")"));
}

TEST_F(AgentHandOverTest, ATakenTaskStillRunningAtTheCapFails) {
  const std::string id = hand_over();
  fixture.help_me_do->mark_agent_acknowledged(id);
  // The first stage ends at 60 s with the task already taken. The next call waits for the second
  // timer and moves to 299 s, one second before the cap.
  fixture.advance_when_pending(1, 60s);
  fixture.advance_when_pending(1, 239s);
  EXPECT_EQ(task(id).status, core::HelpMeDoTaskStatus::Running);
  fixture.timers.advance(1s);
  EXPECT_TRUE(fixture.logged("[help-me-do] takeover exceeded 300s run cap — fail ERR_AGENT_TIMEOUT (task=" + id + ")"));
  ASSERT_TRUE(failed_and_announced(id));
  // Both time-outs log the same error code; the message tells a task that ran too long from one
  // that was never taken.
  EXPECT_EQ(task(id).error_message, "Agent 运行超时");
}

// The dispatched dictation's row and the local answer's update of it land in that order: one trace, one
// history row.
TEST(HelpMeDoHistoryTest, ALocalAnswerUpdatesTheDispatchedRowOfItsTrace) {
  StorageSandbox storage;
  std::shared_ptr<adapters::storage::DatabaseManager> db;
  ASSERT_TRUE(storage.open_and_migrate(&db));
  // No second argument here, unlike the other tests: posted commands have to go to the runtime's
  // loop, started below, for the answer to be handled and written to the history.
  RuntimeFixture fixture{db};
  fixture.runtime->set_history_service(std::make_shared<core::HistoryService>(db));
  // The row's text is compared at the end, so saving history text is switched on first.
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("save_history_text_enabled", "true"));
  // An unsupported path is answered locally with a fixed sentence, so no proxy is needed and the
  // final text is known beforehand.
  fixture.intent_router->contract = gate_says(core::ExecutionPath::Unsupported);
  core::TaskContext* task = fixture.runtime->coordinator().start_task(
      core::PressType::HelpMeDo, core::FocusSnapshot{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""});
  ASSERT_NE(task, nullptr);
  // The recognition result is fed in directly, so the task is first put into the state that waits
  // for it.
  task->state = core::TaskState::Transcribing;
  // Copied before the loop starts, since from then on the loop may end the task at any moment.
  const std::string trace_id = task->trace_id;
  fixture.start_loop();
  ASSERT_TRUE(fixture.sender.try_send(core::worker::AsrFinal{
      .result = core::AsrFinalResult{.text = "帮我做个视频", .provider = "fake"}, .trace_id = trace_id}));

  // Two events are awaited, one for the dispatched row and one for the answer's update. Querying
  // after the first could still find the row without its answer.
  ASSERT_TRUE(eventually([&] { return fixture.events.named("history_record_added").size() >= 2; }));
  const auto rows = query_rows(storage.db_file(), "SELECT trace_id, final_text FROM history_records");
  // The outer matcher accepts exactly one row, so a second insert for the same trace would fail
  // here even if its text were right.
  EXPECT_THAT(rows, ElementsAre(ElementsAre(trace_id, "This direction is not supported yet.")));
}

}  // namespace
}  // namespace talvoro::testing
