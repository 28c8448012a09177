// Auto-dictionary learning through the runtime's handlers: a pasted dictation is remembered, an edit
// marks it and caches the field's text 200 ms later, a Return starts learning only when the message
// really went out, and a term learned over the fake voice proxy's analysis route corrects the next
// dictation. Each command is handled to its end before the test goes on; what the runtime posts to
// itself comes back to the test, which hands it on.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"
#include "runtime_fixture.hpp"
#include "support/context_stopped.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;


class AutoDictRuntimeTest : public ::testing::Test {
 protected:
  AutoDictRuntimeTest() {
    EXPECT_TRUE(storage.open_and_migrate(&db));
    fixture.route = std::make_shared<core::ProxyRoute>(
        "cn", core::RegionDefaults{proxy.base_url(), proxy.base_url()}, fake_environment({}));
    fixture.proxy_credentials = std::make_shared<core::http::ProxyCredentials>(fixture.route, core::http::MachineTokens{});
    fixture.runtime->set_recording_services(fixture.recording_services());
    fixture.runtime->set_user_dictionary_service(
        std::make_shared<core::StoredUserDictionaryService>(db, std::vector<core::DictEntry>{}, fixture.dictionary));
    fixture.focus->set_frontmost(wechat);
  }

  void handle(core::RuntimeCommand command) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(command)))));
  }

  // A short dictation recognised as `text` and pasted into WeChat; answers what was pasted.
  std::string dictate(std::string text) {
    const std::size_t pasted_before = fixture.injector->requests.size();
    core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Short, wechat);
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Transcribing;
    const std::string trace_id = task->trace_id;
    handle(core::worker::AsrFinal{.result = core::AsrFinalResult{.text = std::move(text), .provider = "fake"},
                                  .trace_id = trace_id});
    if (fixture.injector->requests.size() == pasted_before) {
      ADD_FAILURE() << "nothing was pasted";
      return {};
    }
    return fixture.injector->requests.back().text;
  }

  // The user types in the field; its text is then `field`, cached once the snapshot's 200 ms are up.
  void edit(std::string field) {
    fixture.caret_reads->full_text = std::move(field);
    handle(core::user::AutoDictEditMutation{.kind = core::AutoDictSignalKind::Typing, .focus = wechat});
    ASSERT_TRUE(eventually([&] { return fixture.timers.pending_for(200ms) == 1; }));
    fixture.timers.advance(200ms);
    hand_on_posted_snapshot();
  }

  // The runtime's own snapshot command, taken from what it posted and handled.
  void hand_on_posted_snapshot() {
    while (std::optional<core::RuntimeCommand> posted = fixture.next_posted()) {
      if (posted->get_if<core::internal::AutoDictCacheSnapshot>() != nullptr) {
        handle(std::move(*posted));
        return;
      }
    }
    ADD_FAILURE() << "no snapshot was posted";
  }

  // Return in the field: the field holds `after_send` once the 180 ms are up.
  void press_return(std::optional<std::string> after_send, core::FocusSnapshot focus) {
    const std::size_t skipped_before = skips().size();
    handle(core::user::AutoDictSendIntent{.modified = false, .focus = focus});
    // The send task waits, or it has stopped before its wait with a skip line.
    ASSERT_TRUE(eventually([&] { return fixture.timers.pending_for(180ms) == 1 || skips().size() > skipped_before; }));
    if (fixture.timers.pending_for(180ms) == 0) {
      return;
    }
    fixture.caret_reads->full_text = std::move(after_send);
    fixture.timers.advance(180ms);
  }

  std::vector<std::string> skips() const { return fixture.log.with_prefix("[auto_dict_skip]"); }

  const core::FocusSnapshot wechat{.app_name = "微信", .app_executable = "com.tencent.xinWeChat", .window_title = ""};
  StorageSandbox storage;
  std::shared_ptr<adapters::storage::DatabaseManager> db;
  FakeVoiceProxy proxy;
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

TEST_F(AutoDictRuntimeTest, OneCorrectionSentWithReturnIsLearnedAndCorrectsTheNextDictation) {
  proxy.reply("POST", std::string(kAnalyzePath),
              {FakeReply::json(R"({"learn":true,"term":"ChatGPT","aliases":["拆GPT"],"confidence":0.92})")});
  EXPECT_EQ(dictate("我在用拆GPT写周报"), "我在用拆GPT写周报");
  edit("我在用ChatGPT写周报");
  press_return(std::string(""), wechat);

  ASSERT_TRUE(fixture.logged("[auto_dict] learned: id=1, term_len=7 trigger=kbd_send app=微信 candidate=0/1 trace=" +
                             fixture.injector->requests[0].trace_id));
  EXPECT_TRUE(fixture.log.contains("[auto_dict_track] reason=send_intent_snapshot stage=send_intent app=微信 "
                                   "text_source=live pre_focus_ok=true candidate_count=1"));
  const auto requests = proxy.requests("POST", kAnalyzePath);
  ASSERT_EQ(requests.size(), 1U);
  const common::json::Json body = common::json::Json::parse(requests[0].body);
  EXPECT_EQ(body["original_inserted_text"], "我在用拆GPT写周报");
  EXPECT_EQ(body["current_input_text"], "我在用ChatGPT写周报");
  EXPECT_EQ(body["trigger_reason"], "keyboard_send_intent");
  EXPECT_TRUE(eventually([&] { return fixture.events.named("auto_dict_learned").size() == 1U; }));

  EXPECT_EQ(dictate("打开拆GPT"), "打开ChatGPT");
}

TEST_F(AutoDictRuntimeTest, AReturnThatLeftTheTextInTheFieldTeachesNothing) {
  dictate("我在用拆GPT写周报");
  edit("我在用ChatGPT写周报");
  press_return(std::string("我在用ChatGPT写周报\n"), wechat);
  ASSERT_TRUE(fixture.logged("[auto_dict_skip] reason=enter_did_not_submit stage=send_intent app=微信 "
                             "text_source=live candidate_count=1"));
  EXPECT_THAT(proxy.requests("POST", kAnalyzePath), IsEmpty());

  // The inserts were handed out: a second Return has nothing left to learn from.
  press_return(std::string(""), wechat);
  EXPECT_TRUE(fixture.logged("[auto_dict_skip] reason=no_edited_candidates stage=send_intent app=微信"));
}

TEST_F(AutoDictRuntimeTest, AReturnWithoutAnEditAsksNothing) {
  dictate("我在用拆GPT写周报");
  press_return(std::string(""), wechat);
  ASSERT_TRUE(fixture.logged("[auto_dict_skip] reason=no_edited_candidates stage=send_intent app=微信"));
  EXPECT_THAT(proxy.requests("POST", kAnalyzePath), IsEmpty());
}

TEST_F(AutoDictRuntimeTest, AFieldLeftBeforeTheReturnIsJudgedByItsCachedText) {
  dictate("我在用拆GPT写周报");
  edit("我在用ChatGPT写周报");
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "终端", .app_executable = "com.apple.Terminal",
                                                   .window_title = ""});
  press_return(std::string("终端里的字"), wechat);
  ASSERT_TRUE(fixture.logged("[auto_dict_track] reason=send_intent_snapshot stage=send_intent app=微信 "
                             "text_source=cache pre_focus_ok=false candidate_count=1"));
  ASSERT_TRUE(proxy.wait_for_requests("POST", kAnalyzePath, 1));
  EXPECT_EQ(common::json::Json::parse(proxy.requests("POST", kAnalyzePath)[0].body)["current_input_text"],
            "我在用ChatGPT写周报");
}

TEST_F(AutoDictRuntimeTest, WithoutAnyTextOfTheFieldNothingIsLearned) {
  dictate("我在用拆GPT写周报");
  // Marked edited, but the field cannot be read: nothing is cached.
  fixture.caret_reads->full_text = std::nullopt;
  handle(core::user::AutoDictEditMutation{.kind = core::AutoDictSignalKind::Delete, .focus = wechat});
  ASSERT_TRUE(eventually([&] { return fixture.timers.pending_for(200ms) == 1; }));
  fixture.timers.advance(200ms);
  ASSERT_TRUE(eventually([&] { return fixture.timers.pending() == 0; }));
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "终端", .app_executable = "com.apple.Terminal",
                                                   .window_title = ""});
  press_return(std::nullopt, wechat);
  EXPECT_TRUE(fixture.logged("[auto_dict_skip] reason=no_snapshot_after_send_intent stage=send_intent app=微信 "
                             "pre_focus_ok=false live_used=false"));
}

// The runtime stops while the field's snapshot waits for a focus read that hangs, and the read returns
// only once the runtime context has stopped: the stop frees the snapshot's frames and what they hold.
TEST_F(AutoDictRuntimeTest, AStopWhileTheFieldSnapshotWaitsForTheFocusFreesTheSnapshot) {
  const long holders_before = fixture.focus.use_count();
  fixture.focus->hold_snapshots();
  std::thread release_after_the_stop([this, runtime_context = fixture.async_runtime.runtime_executor()] {
    EXPECT_TRUE(eventually_stopped(runtime_context));
    fixture.focus->release_snapshots();
  });
  handle(core::user::AutoDictEditMutation{.kind = core::AutoDictSignalKind::Typing, .focus = wechat});
  EXPECT_TRUE(eventually([&] { return fixture.timers.pending_for(200ms) == 1; }));
  fixture.timers.advance(200ms);
  EXPECT_TRUE(eventually(
      [&] { return fixture.timers.pending_for(fixture.recording_timings.focus_snapshot_limit) == 1; }));

  EXPECT_TRUE(fixture.async_runtime.shutdown());
  release_after_the_stop.join();
  EXPECT_EQ(fixture.focus.use_count(), holders_before) << "the snapshot's frames outlived the stop";
}

TEST_F(AutoDictRuntimeTest, ASensitiveWindowIsIgnoredWithoutALine) {
  const core::FocusSnapshot vault{.app_name = "1Password", .app_executable = "com.1password", .window_title = ""};
  handle(core::user::AutoDictSendIntent{.modified = true, .focus = vault});
  handle(core::user::AutoDictSendIntent{.modified = false, .focus = wechat});
  ASSERT_TRUE(fixture.logged("[auto_dict_skip] reason=no_edited_candidates stage=send_intent app=微信"));
  EXPECT_THAT(skips(), ElementsAre("[auto_dict_skip] reason=no_edited_candidates stage=send_intent app=微信"));
}

}  // namespace
}  // namespace talvoro::testing
