// Events through the application handle: to every window or one label, name checks, listeners on any
// thread, and the window registry.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app_handle.hpp"
#include "support/event_recorder.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

TEST(AppHandleTest, EventsReachListenersWithTheirTargetAndPayloadInOrder) {
  AppHandle app;
  testing::EventRecorder recorder(app);
  ASSERT_TRUE(app.emit("task_state_changed", Json{{"state", "recording"}}).has_value());
  ASSERT_TRUE(app.emit_to("result-card", "result_card_show", Json{{"text", "你好"}}).has_value());
  ASSERT_TRUE(app.emit("background_update_wake", nullptr).has_value());

  EXPECT_EQ(recorder.events(),
            (std::vector<EmittedEvent>{{"task_state_changed", std::nullopt, Json{{"state", "recording"}}},
                                       {"result_card_show", "result-card", Json{{"text", "你好"}}},
                                       {"background_update_wake", std::nullopt, nullptr}}));
}

TEST(AppHandleTest, InvalidEventNamesAreRefusedAndNothingIsDelivered) {
  AppHandle app;
  testing::EventRecorder recorder(app);
  for (const char* name : {"", "task state", "事件", "a.b"}) {
    EXPECT_EQ(app.emit(name, nullptr), std::unexpected(std::string("invalid event name: ") + name));
  }
  for (const char* name : {"auth-deep-link", "plugin:deep-link://new-url", "a_b/c"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  EXPECT_EQ(recorder.size(), 0u);
}

TEST(AppHandleTest, CopiesShareWindowsAndListeners) {
  AppHandle app;
  const AppHandle copy = app;
  testing::EventRecorder recorder(copy);
  app.add_window("main");
  app.add_window("result-card");
  EXPECT_TRUE(copy.has_window("result-card"));
  copy.remove_window("result-card");
  EXPECT_FALSE(app.has_window("result-card"));
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
  ASSERT_TRUE(app.emit("x", 1).has_value());
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"x"});
}

TEST(AppHandleTest, EmittingFromManyThreadsLosesNothing) {
  AppHandle app;
  testing::EventRecorder recorder(app);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 250; ++i) {
        (void)app.emit("capsule_audio_level", t * 1000 + i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(recorder.size(), 1000u);
}

TEST(AppHandleTest, AListenerMayEmitInTurn) {
  AppHandle app;
  testing::EventRecorder recorder(app);
  // By reference: a copy of the handle inside its own listener would keep the handle alive for ever.
  app.listen([&app](const EmittedEvent& event) {
    if (event.name == "first") {
      (void)app.emit("second", nullptr);
    }
  });
  ASSERT_TRUE(app.emit("first", nullptr).has_value());
  EXPECT_THAT(recorder.names(), ::testing::ElementsAre("first", "second"));
}

// A listener still running on another thread when its owner unlistens and frees what it uses: the
// owner must not get back before that delivery has finished (under ASan the write below would be a
// use-after-free).
TEST(AppHandleTest, UnlistenWaitsForADeliveryInProgressOnAnotherThread) {
  AppHandle app;
  auto state = std::make_unique<int>(0);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const ListenerId id = app.listen([&entered, released, counter = state.get()](const EmittedEvent&) {
    entered.set_value();
    released.wait();
    *counter = 1;
  });
  std::thread emitter([&app] { (void)app.emit("x", nullptr); });
  entered.get_future().wait();

  std::atomic<bool> finished_before_return{false};
  std::promise<void> returned;
  std::future<void> unlisten_returned = returned.get_future();
  std::thread owner([&] {
    app.unlisten(id);
    finished_before_return = *state == 1;
    state.reset();
    returned.set_value();
  });
  // While the listener is held, unlisten must not return; a short look is enough to see it return early.
  EXPECT_EQ(unlisten_returned.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  owner.join();
  emitter.join();
  EXPECT_TRUE(finished_before_return);
}

TEST(AppHandleTest, AListenerMayUnlistenItselfAndGetsNoLaterEvents) {
  AppHandle app;
  int calls = 0;
  ListenerId id = 0;
  id = app.listen([&](const EmittedEvent&) {
    ++calls;
    app.unlisten(id);
  });
  ASSERT_TRUE(app.emit("x", nullptr).has_value());
  ASSERT_TRUE(app.emit("x", nullptr).has_value());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace talvoro::framework
