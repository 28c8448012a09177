// Key posting over the desktop model: exact flags and the program's mark on every event, no key left
// down, the undo cap, trust, and undo that removes exactly what an insert put in.

#include "platform/macos/text_input/mac_text_input.hpp"

#include <gtest/gtest.h>

#include "common/graphemes.hpp"
#include "platform/macos/clipboard/mac_clipboard.hpp"
#include "platform/windows/text_input/paste_injector.hpp"
#include "support/desktop_model.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {

TEST(MacTextInput, PostsKeyDownAndUpWithExactlyTheGivenFlagsAndTheProgramsMark) {
  testing::DesktopModel model;
  const HostPid notes = model.open_editor("com.example.notes", "Notes");
  MacTextInput keys(model.desktop);
  // Return with the Command flag shows that a flag is carried on both events, not on the key down
  // alone.
  EXPECT_TRUE(keys.post_key(kKeyCodeReturn, kCommandModifierFlag));
  const auto posted = model.desktop.posted_keys();
  ASSERT_EQ(posted.size(), 2u);
  for (const auto& key : posted) {
    EXPECT_EQ(key.key_code, kKeyCodeReturn);
    EXPECT_EQ(key.flags, kCommandModifierFlag);
    EXPECT_EQ(key.user_data, kOwnEventUserData);
    EXPECT_TRUE(key.delivered);
  }
  // The down must come first; the other order would leave the key held.
  EXPECT_TRUE(posted[0].down);
  EXPECT_FALSE(posted[1].down);
  // The down and up pair counts as one send in the application, and it arrives with the same flag.
  const auto sends = model.desktop.application(notes)->sends;
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].flags, kCommandModifierFlag);
}

TEST(MacTextInput, AKeyThatCannotBeMadeWholeIsNotPostedAtAll) {
  struct Case {
    const char* name;
    void (*break_it)(HostDesktop&);
  };
  // Events are counted from 0, so 0 is the key down and 1 the key up. The last case is the telling
  // one: if the down were posted before the up had been made, the key would stay held.
  const Case cases[] = {
      {"no event source", [](HostDesktop& desktop) { desktop.fail_event_sources(1); }},
      {"no key-down event", [](HostDesktop& desktop) { desktop.fail_keyboard_event_at(0); }},
      {"no key-up event", [](HostDesktop& desktop) { desktop.fail_keyboard_event_at(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DesktopModel model;
    MacTextInput keys(model.desktop);
    c.break_it(model.desktop);
    EXPECT_FALSE(keys.post_key(kKeyCodeV, 0));
    EXPECT_TRUE(model.desktop.posted_keys().empty());
    EXPECT_TRUE(model.desktop.keys_held().empty());
  }
}

TEST(MacTextInput, WithoutTrustPostedKeysAreDroppedAndPasteAndUndoRefuse) {
  testing::DesktopModel model;
  const HostPid notes = model.open_editor("com.example.notes", "Notes", "abc");
  model.desktop.set_ax_trusted(false);
  MacTextInput keys(model.desktop);
  testing::LogCapture log;

  // True means the events were posted, not that they arrived. Without trust the system drops them,
  // which post_key does not report, so the two larger operations check trust themselves.
  EXPECT_TRUE(keys.post_key(kKeyCodeBackspace, 0));
  EXPECT_FALSE(model.desktop.posted_keys().front().delivered);
  EXPECT_EQ(model.field_value(notes), "abc");

  EXPECT_FALSE(keys.inject_via_paste());
  EXPECT_FALSE(keys.undo_via_backspace(1));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[text_injector] 辅助功能未授权，Cmd+V 会被系统丢弃 → 返回 false（走 WaitingInsert）",
                                      "[text_injector] 辅助功能未授权，Backspace 会被丢弃 → 返回 false"}));
  // Both events come from the single Backspace above. The refused paste and undo posted nothing.
  EXPECT_EQ(model.desktop.posted_keys().size(), 2u);
}

TEST(MacTextInput, UndoPostsUpToTwelveHundredBackspacesAndRefusesMore) {
  struct Case {
    std::uint64_t count;
    bool done;
    std::size_t backspaces;
    std::vector<std::string> lines;
  };
  // The cap is inclusive: 1200 runs in full and 1201 is refused before the first key, so a refusal
  // never leaves the text partly deleted. A count of 0 succeeds and still logs its line.
  const Case cases[] = {
      {0, true, 0, {"[text_injector] Backspace ×0 完成"}},
      {3, true, 3, {"[text_injector] Backspace ×3 完成"}},
      {1200, true, 1200, {"[text_injector] Backspace ×1200 完成"}},
      {1201, false, 0, {"[text_injector] 撤销拒绝：char_count=1201 超上限 1200（不截断假成功）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    testing::DesktopModel model;
    // Longer than the cap, so the field never runs empty during a case.
    model.open_editor("com.example.notes", "Notes", std::string(1300, 'x'));
    MacTextInput keys(model.desktop);
    testing::LogCapture log;
    EXPECT_EQ(keys.undo_via_backspace(c.count), c.done);
    // Every Backspace is a down and an up, so 1200 of them make 2400 events.
    EXPECT_EQ(model.desktop.posted_keys().size(), 2 * c.backspaces);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

TEST(MacTextInput, UndoStopsAtTheFirstKeyThatCannotBeMade) {
  testing::DesktopModel model;
  model.open_editor("com.example.notes", "Notes", "abcdef");
  MacTextInput keys(model.desktop);
  model.desktop.fail_keyboard_event_at(4);  // the third Backspace's key down
  testing::LogCapture log;
  EXPECT_FALSE(keys.undo_via_backspace(5));
  // Two whole Backspaces used events 0 to 3 and stay posted. The undo neither takes them back nor
  // tries the remaining keys, and it logs no completion line.
  EXPECT_EQ(model.desktop.posted_keys().size(), 4u);
  EXPECT_TRUE(log.lines().empty());
}

// An insert, then as many Backspaces as the insert has grapheme clusters: the field is back to what
// the user had, even where a cluster holds several scalar values.
TEST(MacTextInput, UndoByGraphemeClustersRemovesExactlyTheInsert) {
  // Scalar and cluster counts differ here. "family " with its emoji is 8 clusters but 12 scalars,
  // as the emoji joins three people with two joiners. The combining-mark text has 10 clusters and
  // 12 scalars. Counting scalars would send too many Backspaces.
  const std::string inserts[] = {
      "plain text",
      "你好，世界",
      "thumbs 👍🏽",                      // skin tone modifier
      "family 👨‍👩‍👧",                     // joiner sequence
      "flag 🇯🇵",                          // regional indicator pair
      "cafe\u0301 and n\u0303",          // combining marks
      "𝒳𝒴",                              // above U+FFFF, one scalar each
  };
  for (const auto& text : inserts) {
    SCOPED_TRACE(text);
    testing::DesktopModel model;
    const HostPid notes = model.open_editor("com.example.notes", "Notes", "mine: ");
    // The injector and the test share the same key object, so the undo goes through the same input
    // path as the paste.
    auto clipboard = std::make_shared<MacClipboard>(model.desktop);
    auto keys = std::make_shared<MacTextInput>(model.desktop);
    PasteInjector injector(clipboard, keys);
    const core::FocusSnapshot focus{"Notes", "com.example.notes", ""};
    ASSERT_TRUE(injector.inject(core::InjectRequest{"trace", text, focus}, focus).injected());
    ASSERT_EQ(model.field_value(notes), "mine: " + text);

    EXPECT_TRUE(keys->undo_via_backspace(common::graphemes::cluster_count(text)));
    // The user's own text stands directly before the insert, so one Backspace too many would eat
    // into it and one too few would leave a remainder.
    EXPECT_EQ(model.field_value(notes), "mine: ");
  }
}

TEST(MacTextInput, BackspaceDeletesTheSelectionFirst) {
  testing::DesktopModel model;
  const HostPid notes = model.open_editor("com.example.notes", "Notes", "one two three");
  // Bytes 4 up to 8 are "two " with its space. One Backspace removes all four characters and
  // nothing before them.
  model.desktop.edit(notes, [](HostApplication& app) { app.field->select_bytes(4, 8); });
  MacTextInput keys(model.desktop);
  EXPECT_TRUE(keys.undo_via_backspace(1));
  EXPECT_EQ(model.field_value(notes), "one three");
}

}  // namespace
}  // namespace talvoro::platform
