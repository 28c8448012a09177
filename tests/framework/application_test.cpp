// The application's life: plugins start in order, the context's windows exist before the setup hook,
// which runs once on the main thread; closures run on the main thread in order; exit and restart end
// the loop, and an exit asked before the loop ends the start before its next step; managed state by
// type.

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "support/framework_host.hpp"

namespace talvoro::framework {
namespace {

using ::testing::ElementsAre;

// Writes its start and its run events into a journal owned by the test. Several plugins can share
// one journal, which then shows their order relative to each other. The plugin holds a reference,
// so the journal must outlive it, and the journal has no lock, so the tests read it only after the
// run has ended.
class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>& journal, std::optional<int> end_with = std::nullopt)
      : name_(std::move(name)), journal_(journal), end_with_(end_with) {}
  std::string_view name() const override { return name_; }
  std::expected<std::optional<int>, std::string> start(const AppHandle& app) override {
    // The window count shows whether any window existed yet when the plugin started.
    journal_.push_back(name_ + " start, windows " + std::to_string(app.window_labels().size()));
    // Without a value the launch goes on; a number, 0 included, ends it with that exit code.
    return end_with_;
  }
  void on_run_event(const AppHandle&, const RunEvent& event) override {
    // Recorded as the enumerator's number, so the expected journals depend on the values of the
    // event kinds.
    journal_.push_back(name_ + " run event " + std::to_string(static_cast<int>(event.kind)));
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  std::optional<int> end_with_;
};

// Returns a new context on each call, because a test may add windows to it. The one window starts
// hidden and at its minimum size.
std::shared_ptr<Context> context_with_main() {
  auto context = std::make_shared<Context>();
  context->windows.push_back(WindowOptions{.label = "main", .size = {1180, 820}, .min_size = LogicalSize{1180, 820},
                                           .visible = false});
  return context;
}

TEST(ApplicationTest, SetupRunsOnceOnTheMainThreadAfterTheContextsWindowsExistHidden) {
  std::vector<std::string> journal;
  std::thread::id setup_thread;
  int setup_calls = 0;
  Builder builder;
  builder.plugin(std::make_shared<RecordingPlugin>("first", journal))
      .plugin(std::make_shared<RecordingPlugin>("second", journal))
      .setup([&](const AppHandle& app) -> std::expected<void, std::string> {
        ++setup_calls;
        setup_thread = std::this_thread::get_id();
        EXPECT_TRUE(app.is_main_thread());
        const auto main = app.get_window("main");
        // Tests main first, so a missing window fails the check and is not dereferenced.
        EXPECT_TRUE(main && !main->is_visible());
        journal.push_back("setup");
        return {};
      });
  {
    // The application runs on a thread other than this one, so exit is asked from outside the main
    // thread. The scope ends the running application before the counters and the journal are read.
    testing::RunningApp running(std::move(builder), context_with_main());
    running.settle();
    EXPECT_FALSE(running.app().is_main_thread());
    running.app().exit(7);
    const auto outcome = running.outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->exit_code, 7);
    EXPECT_FALSE(outcome->restart);
  }
  EXPECT_EQ(setup_calls, 1);
  // A default thread id also differs from this one, so this check means something only together
  // with the call count above.
  EXPECT_NE(setup_thread, std::this_thread::get_id());
  // Each run event goes to both plugins in order of registration before the next event follows,
  // and the first one comes after setup.
  EXPECT_THAT(journal, ElementsAre("first start, windows 0", "second start, windows 0", "setup", "first run event 0",
                                   "second run event 0", "first run event 2", "second run event 2",
                                   "first run event 3", "second run event 3"));
}

TEST(ApplicationTest, APluginThatEndsTheLaunchStopsItBeforeAnyWindowOrSetup) {
  std::vector<std::string> journal;
  bool setup_ran = false;
  Builder builder;
  builder.plugin(std::make_shared<RecordingPlugin>("guard", journal, 0))
      .plugin(std::make_shared<RecordingPlugin>("later", journal))
      .setup([&](const AppHandle&) -> std::expected<void, std::string> {
        setup_ran = true;
        return {};
      });
  testing::RunningApp running(std::move(builder), context_with_main());
  const auto outcome = running.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_FALSE(setup_ran);
  EXPECT_FALSE(running.app().has_window("main"));
  // The later plugin never starts, and no run event is recorded either, not even for the guard
  // that had started.
  EXPECT_THAT(journal, ElementsAre("guard start, windows 0"));
}

// Asks the application to end from inside its start, as a stop signal does while a plugin's start waits
// (the single-instance guard's hand-over to an instance that takes nothing).
class ExitingPlugin final : public Plugin {
 public:
  explicit ExitingPlugin(std::vector<std::string>& journal) : journal_(journal) {}
  std::string_view name() const override { return "exiting"; }
  std::expected<std::optional<int>, std::string> start(const AppHandle& app) override {
    journal_.push_back("exiting start");
    // The exit request is the only thing that ends the launch here, as the empty result below
    // would let it go on.
    app.exit(0);
    return std::nullopt;
  }
  void stop() override { journal_.push_back("exiting stop"); }

 private:
  std::vector<std::string>& journal_;
};

TEST(ApplicationTest, AnExitAskedBeforeTheLoopEndsTheStartBeforeItsNextStep) {
  struct Case {
    std::string name;
    bool exit_before_the_run;
    std::vector<std::string> journal;
  };
  // The plugin named later starts in neither row but still receives run events 2 and 3; the
  // exiting plugin is stopped after them.
  const std::vector<Case> cases{
      {"before the run", true, {"later run event 2", "later run event 3"}},
      {"during a plugin's start", false,
       {"exiting start", "later run event 2", "later run event 3", "exiting stop"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> journal;
    bool setup_ran = false;
    Builder builder;
    if (!c.exit_before_the_run) {
      builder.plugin(std::make_shared<ExitingPlugin>(journal));
    }
    builder.plugin(std::make_shared<RecordingPlugin>("later", journal))
        .setup([&](const AppHandle&) -> std::expected<void, std::string> {
          setup_ran = true;
          return {};
        });
    // Built and run by hand on this thread, because the first row needs the handle between build
    // and run.
    Application application = builder.build(context_with_main());
    if (c.exit_before_the_run) {
      application.handle().exit(0);
    }
    const auto outcome = application.run();
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0) << c.name;
    EXPECT_FALSE(setup_ran) << c.name;
    EXPECT_EQ(journal, c.journal) << c.name;
  }
}

TEST(ApplicationTest, FailuresBeforeTheLoopNameTheirStep) {
  struct Case {
    std::string name;
    std::function<void(Builder&, Context&)> arrange;
    std::string error;
  };
  // The context already holds a main window, so adding a second one in the last row makes the
  // duplicate.
  const std::vector<Case> cases{
      {"setup hook", [](Builder& b, Context&) {
         b.setup([](const AppHandle&) -> std::expected<void, std::string> { return std::unexpected(std::string("boom")); });
       }, "failed to setup app: boom"},
      {"duplicate window", [](Builder&, Context& c) { c.windows.push_back(WindowOptions{.label = "main"}); },
       "failed to create window main: a window with label `main` already exists"},
  };
  for (const auto& c : cases) {
    Builder builder;
    auto context = context_with_main();
    // Must come before the builder is moved into the running application.
    c.arrange(builder, *context);
    testing::RunningApp running(std::move(builder), context);
    const auto outcome = running.outcome();
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
  }
}

TEST(ApplicationTest, ClosuresRunOnTheMainThreadInOrderAndNotAfterTheLoopEnded) {
  testing::RunningApp running{Builder{}};
  std::vector<int> order;
  bool all_on_main = true;
  std::vector<std::thread> posters;
  for (int i = 0; i < 5; ++i) {
    // i is captured by value, since the loop may have moved on by the time the closure runs.
    ASSERT_TRUE(running.app().run_on_main_thread([&, i] {
      order.push_back(i);
      all_on_main = all_on_main && running.app().is_main_thread();
    }));
  }
  // Asked after the five closures were posted, and all five must still run before the loop ends.
  running.app().restart();
  const auto outcome = running.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->restart);
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(running.app().run_on_main_thread([] {}),
            std::unexpected(std::string("the event loop is no longer running")));
}

TEST(ApplicationTest, ManagedStateIsFoundByTypeAndTheFirstValueStays) {
  AppHandle app;
  struct Approved {
    int paths = 0;
  };
  EXPECT_EQ(app.try_state<Approved>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Approved>(Approved{3})));
  // The type is the key: a second Approved is refused and the 3 stays, while the int below finds
  // its own place.
  EXPECT_FALSE(app.manage(std::make_shared<Approved>(Approved{9})));
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  ASSERT_NE(app.try_state<Approved>(), nullptr);
  EXPECT_EQ(app.try_state<Approved>()->paths, 3);
  EXPECT_EQ(*app.try_state<int>(), 1);
}

}  // namespace
}  // namespace talvoro::framework
