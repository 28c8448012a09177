// The injector over the desktop model's pasteboard and keyboard: the paste sequence in order and in
// time, and what happens to the clipboard in every outcome.

#include "platform/windows/text_input/paste_injector.hpp"

#include <gtest/gtest.h>

#include "platform/macos/clipboard/mac_clipboard.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "support/desktop_model.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;

// Runs the injector with the clipboard and text input adapters over one desktop model, so
// pasteboard, keyboard and the editor's field share a clock and can be compared in time. The
// editor starts with "Hello ", and a successful paste is visible as text appended to it.
class PasteInjectorTest : public ::testing::Test {
 protected:
  PasteInjectorTest()
      : notes(model.open_editor("com.example.notes", "Notes", "Hello ")),
        injector(std::make_shared<MacClipboard>(model.desktop), std::make_shared<MacTextInput>(model.desktop)) {}

  // The focus stored in the request is the one the insert is meant for. The second argument of
  // inject is the focus at the time of the insert, and the two are compared before anything else
  // happens.
  core::InjectRequest request(std::string text) {
    return core::InjectRequest{"trace-1", std::move(text), focus};
  }
  // Contents placed this way stand for what the user had copied earlier. They do not appear in
  // writes(), so a test can count the injector's writes from zero.
  void put_on_pasteboard(std::vector<HostPasteboardItem> items) {
    model.desktop.with_pasteboard([&](HostPasteboard& pasteboard) { pasteboard.set_items(std::move(items)); });
  }
  std::vector<HostPasteboardWrite> writes() {
    std::vector<HostPasteboardWrite> out;
    model.desktop.with_pasteboard([&](HostPasteboard& pasteboard) { out = pasteboard.writes(); });
    return out;
  }
  // Copies the read history out. Each entry names its reader, which separates the injector's
  // backup from the application's paste.
  std::vector<HostPasteboardRead> reads() {
    std::vector<HostPasteboardRead> out;
    model.desktop.with_pasteboard([&](HostPasteboard& pasteboard) { out = pasteboard.reads(); });
    return out;
  }

  testing::DesktopModel model;
  // Initialised from model, so it has to stay below it.
  HostPid notes;
  core::FocusSnapshot focus{"Notes", "com.example.notes", ""};
  PasteInjector injector;
};

TEST_F(PasteInjectorTest, PastesIntoTheFocusedFieldAndPutsTheOldTextBackAfterTheApplicationReadIt) {
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  testing::LogCapture log;

  EXPECT_EQ(injector.inject(request("world"), focus), core::InjectOutcome{5});

  EXPECT_EQ(model.field_value(notes), "Hello world");
  // This check is itself recorded as a read and becomes the third entry in the history below.
  EXPECT_EQ(model.desktop.pasteboard_string(), "saved");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[injector] 剪贴板已备份", "[text_injector] Cmd+V 已投递",
                                                   "[injector] 剪贴板已恢复", "[injector] 注入完成: 5 字符 via Paste"}));

  // Backup read, text written, 30 ms, Command-V down and up, the application reads the pasteboard
  // after its 50 ms paste delay, and only 200 ms after the keys does the saved item go back.
  const auto written = writes();
  // The first write is the inserted text and the second the restore.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].text, "world");
  EXPECT_EQ(model.since_start(written[0].at), 0ms);
  const auto keys = model.desktop.posted_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(model.since_start(keys[0].at), 30ms);
  EXPECT_TRUE(keys[0].down && !keys[1].down);
  EXPECT_EQ(keys[0].key_code, kKeyCodeV);
  EXPECT_EQ(keys[0].flags, kCommandModifierFlag);
  const auto read = reads();  // the backup, the application's paste, then this test's own check
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].reader, 0);
  EXPECT_EQ(model.since_start(read[0].at), 0ms);
  EXPECT_EQ(read[1].reader, notes);
  EXPECT_EQ(model.since_start(read[1].at), 80ms);
  // The restore writes back items, not just a string, so other representations can survive too.
  EXPECT_EQ(written[1].items, std::vector<HostPasteboardItem>{HostPasteboardItem::plain_text("saved")});
  EXPECT_EQ(model.since_start(written[1].at), 230ms);
}

TEST_F(PasteInjectorTest, AnApplicationThatReadsWithinTheWaitGetsTheNewTextNotTheRestoredOne) {
  // The keys go out at 30 ms, so this application reads at 229 ms, one millisecond before the
  // restore at 230 ms.
  model.desktop.edit(notes, [](HostApplication& app) { app.paste_delay = 199ms; });
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  EXPECT_TRUE(injector.inject(request("world"), focus).injected());
  EXPECT_EQ(model.field_value(notes), "Hello world");
}

// Whatever the user had copied is back after the insert, item for item and byte for byte; only an
// empty pasteboard keeps the inserted text, as there is nothing to put back.
TEST_F(PasteInjectorTest, EveryItemWithEveryRepresentationComesBackAfterAnInsert) {
  // The explicit length is required because the bytes contain zeros: without it the string would
  // end after the first 8 of its 16 bytes. The TIFF bytes below need theirs for the same reason.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const HostPasteboardItem rich_text{{{"public.rtf", "{\\rtf1 {\\b bold} plain}"},
                                      {"public.html", "<b>bold</b> plain"},
                                      {"public.utf8-plain-text", "bold plain"}}};
  const HostPasteboardItem image{{{"public.png", png}, {"public.tiff", std::string("II*\0", 4)}}};
  // Each file is an item of its own, so a file list also checks the number and order of items.
  const auto file = [](std::string url) {
    return HostPasteboardItem{{{"public.file-url", std::move(url)}, {"public.utf8-plain-text", "report.pdf"}}};
  };
  struct Case {
    const char* name;
    std::vector<HostPasteboardItem> before;
  };
  const Case cases[] = {
      {"plain text", {HostPasteboardItem::plain_text("saved")}},
      {"rich text and plain", {rich_text}},
      {"image", {image}},
      {"file list", {file("file:///Users/me/report.pdf"), file("file:///Users/me/notes.txt")}},
      {"several items", {rich_text, image, file("file:///Users/me/report.pdf")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one desktop. Without a fresh field the second case would find "Hello
    // worldworld".
    model.desktop.edit(notes, [](HostApplication& app) { app.field = HostTextField("Hello "); });
    put_on_pasteboard(c.before);
    testing::LogCapture log;

    EXPECT_EQ(injector.inject(request("world"), focus), core::InjectOutcome{5});

    EXPECT_EQ(model.field_value(notes), "Hello world");
    // Compares whole items, with their types, bytes and order.
    EXPECT_EQ(model.desktop.pasteboard_items(), c.before);
    EXPECT_TRUE(log.contains("[injector] 剪贴板已备份"));
    EXPECT_TRUE(log.contains("[injector] 剪贴板已恢复"));
  }
}

TEST_F(PasteInjectorTest, AnEmptyPasteboardKeepsTheInsertedText) {
  testing::LogCapture log;
  EXPECT_TRUE(injector.inject(request("world"), focus).injected());
  // With no backup there is no restore step, and the inserted text is what remains, as the two
  // missing log lines confirm.
  EXPECT_EQ(model.desktop.pasteboard_items(), std::vector<HostPasteboardItem>{HostPasteboardItem::plain_text("world")});
  EXPECT_FALSE(log.contains("[injector] 剪贴板已备份"));
  EXPECT_FALSE(log.contains("[injector] 剪贴板已恢复"));
}

// The user copies something in another application while the injector waits to restore: that copy is
// newer than the backup and stays.
TEST_F(PasteInjectorTest, ACopyDuringTheRestoreWaitIsKept) {
  // A second application does the copying, so the change comes neither from the injector nor from
  // the paste target.
  const HostPid preview = model.launch_background("com.example.preview", "Preview");
  const std::vector<HostPasteboardItem> copied{{{{"public.png", "copied image"}}}};
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  // Taken before the insert, so the check at the end counts only what the injector wrote.
  const std::size_t writes_before = writes().size();
  // After the application has read the inserted text (80 ms), before the restore (230 ms).
  model.desktop.copy_later(preview, 100ms, copied);
  testing::LogCapture log;

  EXPECT_TRUE(injector.inject(request("world"), focus).injected());

  EXPECT_EQ(model.desktop.pasteboard_items(), copied);
  // A restore would make this two writes and would replace the user's newer copy with the old
  // text.
  EXPECT_EQ(writes().size(), writes_before + 1);  // the inserted text, and no restore over the copy
  EXPECT_TRUE(log.contains("[injector] 恢复前剪贴板已有新内容，保留新内容，不恢复备份"));
  EXPECT_FALSE(log.contains("[injector] 剪贴板已恢复"));
}

TEST_F(PasteInjectorTest, AFocusMismatchTouchesNeitherClipboardNorKeyboard) {
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  testing::LogCapture log;
  // The request still expects Notes while Mail is passed as the current application. The check
  // comes before the backup, so not even a read of the pasteboard is recorded.
  const core::FocusSnapshot mail{"Mail", "com.example.mail", ""};
  EXPECT_FALSE(injector.inject(request("world"), mail).injected());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[injector] 焦点不匹配: 期望=Notes 当前=Mail (ERR_INJ_001)"});
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(reads().empty());
  EXPECT_TRUE(model.desktop.posted_keys().empty());
}

TEST_F(PasteInjectorTest, ARefusedWritePutsTheOldTextBackAndPastesNothing) {
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  // Writes are numbered from 0. Refusing number 0 stops the inserted text, while the write that
  // puts the backup back is number 1 and goes through.
  model.desktop.with_pasteboard([](HostPasteboard& pasteboard) { pasteboard.refuse_write(0); });
  testing::LogCapture log;
  EXPECT_FALSE(injector.inject(request("world"), focus).injected());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[injector] 剪贴板已备份",
                                                   "[injector] 剪贴板写入失败 → WaitingInsert (ERR_INJ_002)",
                                                   "[injector] 剪贴板已恢复（写入失败后）"}));
  EXPECT_EQ(model.desktop.pasteboard_string(), "saved");
  // The keys must not be posted after a failed write: Command-V would paste the user's old
  // clipboard into the field.
  EXPECT_TRUE(model.desktop.posted_keys().empty());
}

TEST_F(PasteInjectorTest, WithoutAccessibilityTrustTheClipboardIsWrittenAndRestoredButNothingPasted) {
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  // Trust matters only when the keys are due, after the backup and the write. The clipboard has
  // changed by then, so this failure must restore it too, and the restore is logged before the
  // failure itself.
  model.desktop.set_ax_trusted(false);
  testing::LogCapture log;
  EXPECT_FALSE(injector.inject(request("world"), focus).injected());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[injector] 剪贴板已备份",
                                      "[text_injector] 辅助功能未授权，Cmd+V 会被系统丢弃 → 返回 false（走 WaitingInsert）",
                                      "[injector] 剪贴板已恢复", "[injector] 粘贴操作失败 → WaitingInsert (ERR_INJ_003)"}));
  EXPECT_EQ(model.field_value(notes), "Hello ");
  EXPECT_EQ(model.desktop.pasteboard_string(), "saved");
}

TEST_F(PasteInjectorTest, ARefusedRestoreIsLoggedAsAFailureAndNotAsRestored) {
  put_on_pasteboard({HostPasteboardItem::plain_text("saved")});
  // Number 1 is the restore; the write of the inserted text, number 0, succeeds.
  model.desktop.with_pasteboard([](HostPasteboard& pasteboard) { pasteboard.refuse_write(1); });
  testing::LogCapture log;
  // The text did reach the field, so the insert counts; only the old clipboard is lost.
  EXPECT_EQ(injector.inject(request("world"), focus), core::InjectOutcome{5});
  // Success may be logged only when the write-back really worked, otherwise the log would hide
  // that the user's clipboard is gone.
  EXPECT_FALSE(log.contains("[injector] 剪贴板已恢复"));
  EXPECT_TRUE(log.contains("[injector] 剪贴板恢复失败（原内容未能写回）"));
  EXPECT_EQ(model.field_value(notes), "Hello world");
}

TEST_F(PasteInjectorTest, CountsCharactersAsScalarValues) {
  // Three characters, although the text takes 7 bytes in UTF-8.
  EXPECT_EQ(injector.inject(request("你好a"), focus), core::InjectOutcome{3});
  // A thumbs-up followed by a skin-tone modifier shows as one symbol but is two scalar values, so
  // the count is 2, not 1 and not its 8 bytes.
  EXPECT_EQ(injector.inject(request("👍🏽"), focus), core::InjectOutcome{2});
}

}  // namespace
}  // namespace talvoro::platform
