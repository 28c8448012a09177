// The roads that paste outside a dictation (a waiting text resumed from the result card, a short
// help-me-do answer) over the program's own injector on the desktop model: the text reaches the field,
// and whatever the user had copied is on the pasteboard again afterwards, every item with every
// representation.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "support/desktop_model.hpp"

namespace talvoro::testing {
namespace {

using platform::HostPasteboardItem;

// One application with a text field, in front on the desktop model and for the runtime's focus reads.
class DesktopPaste {
 public:
  DesktopPaste() {
    fixture.paste_on(model.desktop);
    fixture.focus->set_frontmost(notes);
    fixture.app.add_window("result-card");
  }

  void copy(std::vector<HostPasteboardItem> items) {
    model.desktop.with_pasteboard([&](platform::HostPasteboard& pasteboard) { pasteboard.set_items(std::move(items)); });
  }

  void resume_waiting_insert(std::string text) {
    fixture.waiting_insert->payload = core::WaitingInsertPayload{.trace_id = "trace-wait",
                                                                 .text = std::move(text),
                                                                 .focus = notes,
                                                                 .created_at = fixture.clock.steady_now(),
                                                                 .press_type = core::PressType::Long};
    common::JoinHandle<void> handler = fixture.run(fixture.runtime->dispatch(core::user::ResumeInsert{}));
    fixture.advance_when_pending(1, std::chrono::milliseconds(200));  // the restored focus settles
    ASSERT_TRUE(RuntimeFixture::finished(handler));
  }

  void answer_help_me_do(std::string text) {
    const std::string task_id = fixture.help_me_do
                                    ->create_running_with_diagnostics(core::NewHelpMeDoTask{
                                        .trace_id = "trace-hmd",
                                        .kind = core::HelpMeDoTaskKind::Text,
                                        .instruction = "帮我写个开头",
                                        .source_kind = core::HelpMeDoSourceKind::None,
                                        .focus = notes,
                                        .diagnostics = core::HelpMeDoTaskDiagnostics{}})
                                    .task.task_id;
    core::worker::HelpMeDoCompleted answer{.task_id = task_id,
                                           .text = std::move(text),
                                           .provider = "qwen",
                                           .model = "q1",
                                           .duration_ms = 900,
                                           .needs_card = false};
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(answer)))));
  }

  DesktopModel model;
  const platform::HostPid notes_pid = model.open_editor("com.apple.Notes", "备忘录", "开头：");
  const core::FocusSnapshot notes{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

TEST(DesktopPasteTest, WhatTheUserCopiedComesBackAfterAResumedInsertOrAPastedAnswer) {
  const HostPasteboardItem image{{{"public.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                                  {"public.tiff", std::string("II*\0", 4)}}};
  const HostPasteboardItem rich_text{{{"public.rtf", "{\\rtf1 {\\b bold} plain}"},
                                      {"public.html", "<b>bold</b> plain"},
                                      {"public.utf8-plain-text", "bold plain"}}};
  struct Road {
    const char* name;
    std::function<void(DesktopPaste&, std::string)> paste;
  };
  const Road roads[] = {
      {"resumed insert", [](DesktopPaste& desktop, std::string text) { desktop.resume_waiting_insert(std::move(text)); }},
      {"help-me-do answer", [](DesktopPaste& desktop, std::string text) { desktop.answer_help_me_do(std::move(text)); }},
  };
  struct Copied {
    const char* name;
    std::vector<HostPasteboardItem> items;
  };
  const Copied copies[] = {{"image", {image}}, {"rich text", {rich_text}}, {"image and rich text", {image, rich_text}}};
  for (const Road& road : roads) {
    for (const Copied& copied : copies) {
      SCOPED_TRACE(std::string(road.name) + ", " + copied.name);
      DesktopPaste desktop;
      desktop.copy(copied.items);

      road.paste(desktop, "插入的文字");

      EXPECT_EQ(desktop.model.field_value(desktop.notes_pid), "开头：插入的文字");
      EXPECT_EQ(desktop.model.desktop.pasteboard_items(), copied.items);
    }
  }
}

// The paste is checked against the application in front when it happens: when the waiting text's
// application did not come back to the front, nothing is pasted into the one that is there, and the
// text is left on the pasteboard for the user.
TEST(DesktopPasteTest, AResumeWhoseApplicationStaysBehindPastesIntoNoOtherApplication) {
  DesktopPaste desktop;
  const platform::HostPid terminal_pid = desktop.model.open_editor("com.apple.Terminal", "终端", "$ ");
  const core::FocusSnapshot terminal{.app_name = "终端", .app_executable = "com.apple.Terminal", .window_title = ""};
  desktop.fixture.focus->set_frontmost(terminal);
  desktop.fixture.focus->frontmost_after_activation = terminal;

  desktop.resume_waiting_insert("插入的文字");

  EXPECT_EQ(desktop.model.field_value(terminal_pid), "$ ");
  EXPECT_EQ(desktop.model.field_value(desktop.notes_pid), "开头：");
  EXPECT_EQ(desktop.model.desktop.pasteboard_items(),
            (std::vector<HostPasteboardItem>{HostPasteboardItem::plain_text("插入的文字")}));
  EXPECT_TRUE(desktop.fixture.log.contains("[runtime] ResumeInsert inject failed text_chars=5"));
}

}  // namespace
}  // namespace talvoro::testing
