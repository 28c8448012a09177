// The translation pipeline on the runtime with the service doubles: the request it sends, the reply that
// is pasted and those that are not, invalid language preferences, and a failed translation (also one
// interrupted during recognition), which ends its task with the error and keeps the text on the result
// card; nothing of it is pasted.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"
#include "runtime_fixture.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;

std::shared_ptr<adapters::storage::DatabaseManager> migrated(StorageSandbox& storage) {
  std::shared_ptr<adapters::storage::DatabaseManager> db;
  EXPECT_TRUE(storage.open_and_migrate(&db));
  return db;
}

class TranslationPipelineTest : public ::testing::Test {
 protected:
  TranslationPipelineTest() {
    fixture.runtime->set_waiting_insert_manager(waiting);
    fixture.app.add_window(kResultCard);
  }

  core::TaskContext& translation_task() {
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Translation, focus);
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Organizing;
    return *task;
  }

  void dispatch(core::RuntimeCommand command) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(command)))));
  }

  core::FocusSnapshot focus{.app_name = "微信", .app_executable = "com.tencent.xinWeChat", .window_title = ""};
  StorageSandbox storage;
  std::shared_ptr<adapters::storage::DatabaseManager> db = migrated(storage);
  RuntimeFixture fixture{db};
  std::shared_ptr<core::InMemoryWaitingInsertManager> waiting =
      std::make_shared<core::InMemoryWaitingInsertManager>(fixture.clock);
};

core::LlmOrganizeResponse reply(std::string text, std::string provider) {
  return core::LlmOrganizeResponse{.text = std::move(text), .prompt_version = "v2", .provider = std::move(provider)};
}

// A runtime whose workers post to the test, with a translation task in Organizing.
struct TranslationRun {
  TranslationRun() {
    fixture.runtime->set_waiting_insert_manager(waiting);
    fixture.app.add_window(kResultCard);
    fixture.focus->set_frontmost(focus);
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Translation, focus);
    task->state = core::TaskState::Organizing;
    trace_id = task->trace_id;
    task_id = task->task_id;
  }
  void run(std::string text, std::optional<std::string> source, std::optional<std::string> destination) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(
        core::side_effect::RunTranslationPipeline{std::move(text), std::move(source), std::move(destination)}))));
  }
  // The worker's result, accepted by the runtime as its loop would.
  std::optional<core::RuntimeCommand> accept() {
    std::optional<core::RuntimeCommand> posted = fixture.next_posted();
    if (posted) {
      EXPECT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(*posted))));
    }
    return posted;
  }
  std::vector<Json> card_texts() const {
    std::vector<Json> texts;
    for (const auto& shown : fixture.events.named("result_card_show")) {
      texts.push_back(shown.payload["text"]);
    }
    return texts;
  }

  core::FocusSnapshot focus{.app_name = "微信", .app_executable = "com.tencent.xinWeChat", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  std::shared_ptr<core::InMemoryWaitingInsertManager> waiting =
      std::make_shared<core::InMemoryWaitingInsertManager>(fixture.clock);
  std::string trace_id;
  std::string task_id;
};

TEST(TranslationPipelineRoadsTest, OnlyARealTranslationIsPastedEveryOtherReplyFailsOntoTheCard) {
  const std::string unavailable = "translation unavailable; original text kept for manual handling: ";
  core::LlmOrganizeResponse fallback_reply = reply("我们明天见", "proxy");
  fallback_reply.fallback_kind = "timeout";
  fallback_reply.error_code = "ERR_LLM_001";
  struct Case {
    std::string name;
    core::OrganizeResult result;
    std::optional<std::string> pasted;
    std::optional<std::string> card_text;
    std::string code;
    std::string message;
    std::string log_line;
  };
  const Case cases[] = {
      {"translated", reply("See you tomorrow", "deepseek"), "See you tomorrow", std::nullopt, "", "",
       "[translation] LLM 翻译完成: target=language:en, provider=deepseek, version=v2"},
      {"fallback kind", fallback_reply, std::nullopt, "我们明天见", "ERR_LLM_001", unavailable + "timeout",
       "[translation] LLM returned fallback: target=language:en, kind=timeout, provider=proxy; show result card"},
      {"fallback provider", reply("我们明天见", "Proxy-FALLBACK"), std::nullopt, "我们明天见", "ERR_LLM_003",
       unavailable + "Proxy-FALLBACK",
       "[translation] LLM returned fallback: target=language:en, kind=Proxy-FALLBACK, provider=Proxy-FALLBACK; show "
       "result card"},
      {"request error", std::unexpected(std::string("ERR_LLM_003: 代理服务不可达")), std::nullopt, " 我们明天见 ",
       "ERR_LLM_003", unavailable + "ERR_LLM_003: 代理服务不可达",
       "[translation] LLM translation failed: ERR_LLM_003: 代理服务不可达; show result card"},
      {"blank translation", reply("  ", "deepseek"), std::nullopt, " 我们明天见 ", "ERR_LLM_003",
       unavailable + "ERR_LLM_002: /rewrite 返回空文本",
       "[translation] LLM translation failed: ERR_LLM_002: /rewrite 返回空文本; show result card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationRun run;
    run.fixture.organizer->next_result = c.result;
    run.run(" 我们明天见 ", "zh", "language:en");
    ASSERT_TRUE(run.accept());
    EXPECT_TRUE(run.fixture.log.contains(c.log_line));
    EXPECT_EQ(run.fixture.runtime->coordinator().current(), nullptr);
    if (c.pasted) {
      ASSERT_EQ(run.fixture.injector->requests.size(), 1u);
      EXPECT_EQ(run.fixture.injector->requests[0].text, *c.pasted);
      EXPECT_TRUE(run.card_texts().empty());
      EXPECT_TRUE(run.fixture.events.named("error_notice").empty());
      continue;
    }
    EXPECT_TRUE(run.fixture.injector->requests.empty());
    EXPECT_THAT(run.card_texts(), ElementsAre(Json(*c.card_text)));
    const auto notices = run.fixture.events.named("error_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].payload, (Json{{"code", c.code}, {"message", c.message}}));
    EXPECT_EQ(run.waiting->fresh_trace_id(), run.trace_id);
  }
}

TEST(TranslationPipelineRoadsTest, TheRequestGoesOutWithTheTasksTraceAndFocusAndTheFixedRoute) {
  TranslationRun run;
  run.fixture.organizer->next_result = reply("Hello", "deepseek");
  run.run("你好", "zh", "style:sichuan");
  const core::TaskContext* task = run.fixture.runtime->coordinator().current();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->route, (core::RouteDecision{.confidence = 1.0F,
                                              .style = std::nullopt,
                                              .domain = core::Domain::General,
                                              .scene = core::Scene::PlainInput}));
  ASSERT_TRUE(task->asr_end_at);
  EXPECT_EQ(task->organize_start_at, task->asr_end_at);
  ASSERT_TRUE(run.fixture.next_posted());
  ASSERT_EQ(run.fixture.organizer->calls.size(), 1u);
  const core::RewriteIntent& request = run.fixture.organizer->calls[0].request;
  EXPECT_EQ(request.trace_id, run.trace_id);
  EXPECT_EQ(request.translation_target, core::TranslationTarget::ZhToSichuan);
  EXPECT_EQ(request.app_name, "微信");
  EXPECT_FALSE(run.fixture.organizer->calls[0].timeout_ms.has_value());
  EXPECT_TRUE(run.fixture.log.contains("[runtime] rewrite candidate_terms count=0 domain=General scene=PlainInput "
                                       "via=translation (skipped: not a rewrite path)"));
}

TEST(TranslationPipelineRoadsTest, MissingOrInvalidLanguagesFailTheTaskWithoutARequest) {
  struct Case {
    std::string name;
    std::optional<std::string> source;
    std::optional<std::string> destination;
    std::string message;
  };
  const Case cases[] = {
      {"no source", std::nullopt, "language:en", "translation recording context is missing"},
      {"no destination", "zh", std::nullopt, "translation recording context is missing"},
      {"style from English", "en", "style:beijing", "translation language preferences are invalid"},
      {"unknown language", "zh", "language:xx", "translation language preferences are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationRun run;
    run.run("你好世界", c.source, c.destination);
    EXPECT_TRUE(run.fixture.organizer->calls.empty());
    EXPECT_EQ(run.fixture.runtime->coordinator().current(), nullptr);
    const auto notices = run.fixture.events.named("error_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].payload, (Json{{"code", "ERR_ASR_011"}, {"message", c.message}}));
    EXPECT_THAT(run.card_texts(), ElementsAre(Json("你好世界")));
    EXPECT_EQ(read_model_of(run.fixture).last_task_result, "failed:ERR_ASR_011");
  }
}

TEST(TranslationPipelineRoadsTest, WithoutATaskTheFailureIsStillNoticedAndTheTextStillShown) {
  TranslationRun run;
  run.fixture.runtime->coordinator().drop_task();
  run.run("你好世界", "en", "style:wuhan");
  EXPECT_THAT(run.fixture.events.names(),
              ElementsAre("task_state_changed", "error_notice", "task_state_changed", "result_card_show",
                          "waiting_insert_changed"));
  EXPECT_EQ(run.fixture.events.events()[2].payload,
            (Json{{"state", "idle"}, {"trace_id", ""}, {"domain", nullptr}, {"press_type", nullptr}}));
  EXPECT_EQ(run.fixture.events.events()[3].payload["task_id"], nullptr);
  const app::AppReadModel model = read_model_of(run.fixture);
  EXPECT_EQ(model.current_state, "idle");
  EXPECT_EQ(model.last_error, "ERR_ASR_011: translation language preferences are invalid");
  EXPECT_FALSE(run.fixture.log.contains("[runtime] translation fallback text not persisted: history text disabled"));
}

TEST(TranslationPipelineRoadsTest, AnInterruptedRecognitionShowsItsStablePartialAndAPlainFailureShowsNothing) {
  struct Case {
    std::string name;
    bool with_partial;
  };
  for (const Case& c : {Case{"with a stable partial", true}, Case{"without one", false}}) {
    SCOPED_TRACE(c.name);
    TranslationRun run;
    run.fixture.runtime->coordinator().current()->state = core::TaskState::Transcribing;
    if (c.with_partial) {
      ASSERT_TRUE(RuntimeFixture::finished(run.fixture.run(run.fixture.runtime->dispatch(core::worker::TranslationFailed{
          .trace_id = run.trace_id,
          .text = "途中まで",
          .code = "ERR_ASR_008",
          .message = "multilingual ASR interrupted; stable partial kept for manual handling"}))));
    } else {
      ASSERT_TRUE(RuntimeFixture::finished(run.fixture.run(run.fixture.runtime->dispatch(
          core::worker::Failed{"ERR_ASR_008", "socket reset by peer", run.trace_id}))));
    }
    EXPECT_EQ(run.fixture.runtime->coordinator().current(), nullptr);
    ASSERT_EQ(run.fixture.events.named("error_notice").size(), 1u);
    EXPECT_EQ(run.fixture.events.named("error_notice")[0].payload["code"], "ERR_ASR_008");
    if (c.with_partial) {
      EXPECT_THAT(run.card_texts(), ElementsAre(Json("途中まで")));
      EXPECT_EQ(run.waiting->fresh_trace_id(), run.trace_id);
    } else {
      EXPECT_TRUE(run.card_texts().empty());
      EXPECT_EQ(run.waiting->fresh_trace_id(), std::nullopt);
    }
  }
}

TEST_F(TranslationPipelineTest, AFailedTranslationFailsTheTaskAndKeepsTheTextOnTheCard) {
  core::TaskContext& task = translation_task();
  const std::string trace_id = task.trace_id;
  const std::string task_id = task.task_id;

  dispatch(core::worker::TranslationFailed{
      .trace_id = trace_id,
      .text = " 今天下午开会 ",
      .code = "ERR_LLM_003",
      .message = "translation unavailable; original text kept for manual handling: ERR_LLM_001: timeout"});

  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  const auto events = fixture.events.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].name, "error_notice");
  EXPECT_EQ(events[0].payload,
            (Json{{"code", "ERR_LLM_003"},
                  {"message", "translation unavailable; original text kept for manual handling: ERR_LLM_001: timeout"}}));
  EXPECT_EQ(events[1].name, "task_state_changed");
  EXPECT_EQ(events[1].payload["state"], "idle");
  EXPECT_EQ(events[2].name, "result_card_show");
  EXPECT_EQ(events[2].target, std::string(kResultCard));
  EXPECT_EQ(events[2].payload.dump(),
            Json({{"kind", "text"},
                  {"trace_id", trace_id},
                  {"text", " 今天下午开会 "},
                  {"provider", "translation_fallback"},
                  {"press_type", "translation"},
                  {"task_id", task_id},
                  {"context_source", nullptr},
                  {"can_replace_selection", false}})
                .dump());
  EXPECT_EQ(events[3].name, "waiting_insert_changed");
  EXPECT_EQ(events[3].payload, (Json{{"has_pending", true}, {"text_chars", 8}, {"display_surface", "result_card"}}));
  EXPECT_EQ(waiting->fresh_trace_id(), trace_id);
  EXPECT_TRUE(fixture.log.contains("[runtime] translation fallback text not persisted: history text disabled"));

  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_EQ(model.last_task_result, "failed:ERR_LLM_003");
  EXPECT_TRUE(model.has_pending_insert);
  // The archive names the fallback as the rewrite's provider.
  ASSERT_TRUE(eventually([&] { return !fixture.events.named("debug_trace_updated").empty(); }));
  const Json row = fixture.events.named("debug_trace_updated")[0].payload;
  EXPECT_EQ(row["trace_id"], trace_id);
  EXPECT_EQ(row["llm_provider"], "fallback");
  EXPECT_EQ(row["result"], "failed:ERR_LLM_003");
}

}  // namespace
}  // namespace talvoro::testing
