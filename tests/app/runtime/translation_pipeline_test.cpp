// The translation pipeline on the runtime: a failed translation ends its task with the error and keeps
// the text on the result card; nothing of it is pasted.

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"
#include "runtime_fixture.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;

constexpr std::string_view kResultCard = "result-card";

app::AppReadModel read_model_of(const RuntimeFixture& fixture) {
  auto guard = fixture.read_model->lock();
  return **guard;
}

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
