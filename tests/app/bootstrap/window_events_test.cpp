// The application's window-event handler: closing "main" or the agent card only hides it (the agent
// card's pages are told), every other window closes, even one whose label only begins with "main".

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/window_events.hpp"
#include "app/commands/approved_attachment_paths.hpp"
#include "framework/application.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::app::bootstrap {
namespace {

using common::json::Json;
using framework::EmittedEvent;
using framework::WindowOptions;

TEST(WindowEventsTest, MainAndTheAgentCardHideOnCloseEveryOtherWindowCloses) {
  testing::LogCapture log;
  framework::Builder builder;
  // The handler under test is the application's only reaction to window events here, so it decides
  // between hiding and closing.
  builder.on_window_event(&handle_window_event);
  testing::RunningApp running(std::move(builder));
  const auto& app = running.app();
  std::vector<EmittedEvent> emitted;
  std::mutex mutex;
  app.listen([&](const EmittedEvent& event) {
    std::lock_guard lock(mutex);
    emitted.push_back(event);
  });
  for (const char* label : {"main", "agent-card", "main2", "wechat-auth"}) {
    // Windows start visible, so the later check that "main" is invisible can pass only if closing
    // hid it.
    ASSERT_TRUE(app.create_window(WindowOptions{.label = label, .visible = true}).has_value()) << label;
  }
  for (const char* label : {"main", "agent-card", "main2", "wechat-auth"}) {
    if (std::string_view(label) == "agent-card") {
      // Armed just before the card is closed; set any earlier, the failure would be used up by the
      // hide of "main".
      app.fail_next_operation("hide", "window system refused");
    }
    // Closing reports success even for the card whose hide is refused; the refusal shows up in the
    // log instead.
    ASSERT_TRUE(app.get_window(label)->close().has_value()) << label;
    running.settle();
    running.settle();
  }

  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(app.get_window("main")->is_visible());
  EXPECT_TRUE(app.has_window("agent-card"));
  EXPECT_TRUE(log.contains("[window] agent 卡隐藏失败: window system refused"));
  EXPECT_FALSE(app.has_window("main2"));
  EXPECT_FALSE(app.has_window("wechat-auth"));
  // The list is exact: closing "main", "main2" and "wechat-auth" must emit nothing, and the card
  // must emit one event with no target window.
  std::lock_guard lock(mutex);
  // Told even though the hide failed.
  EXPECT_THAT(emitted, ::testing::ElementsAre(EmittedEvent{"agent_card_visibility", std::nullopt,
                                                           Json{{"visible", false}}}));
}

TEST(WindowEventsTest, DroppedFilesAreApprovedOnAnyWindowDraggedOnesAreNot) {
  testing::TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"a.txt", "b.md", "c.pdf"}) {
    files.push_back((dir.path() / name).string());
    // The files have to exist, because approving a path resolves it on disk and skips one that
    // cannot be resolved.
    std::ofstream(files.back()) << name;
  }
  framework::Builder builder;
  builder.on_window_event(&handle_window_event);
  testing::RunningApp running(std::move(builder));
  const auto& app = running.app();
  app.add_window("capsule");
  // Without the managed state a drop changes nothing and does not fail.
  ASSERT_TRUE(app.report_window_event("capsule", framework::DragDrop{files}).has_value());
  // Lets the first drop be handled while the state is still absent. Without this wait it could run
  // after manage below and approve the files too early.
  running.settle();
  const auto approved = std::make_shared<commands::ApprovedAttachmentPaths>();
  app.manage(approved);

  // Entering carries the same three paths as the drop, so an empty set afterwards shows that the
  // kind of event decides, not the presence of paths.
  ASSERT_TRUE(app.report_window_event("capsule", framework::DragEnter{files}).has_value());
  ASSERT_TRUE(app.report_window_event("capsule", framework::DragOver{}).has_value());
  ASSERT_TRUE(app.report_window_event("capsule", framework::DragLeave{}).has_value());
  running.settle();
  EXPECT_TRUE(approved->snapshot().empty());

  // The same window and files as in the first drop; the managed state is what now makes the three
  // approvals possible.
  ASSERT_TRUE(app.report_window_event("capsule", framework::DragDrop{files}).has_value());
  running.settle();
  EXPECT_EQ(approved->snapshot().size(), 3u);
}

}  // namespace
}  // namespace talvoro::app::bootstrap
