// The desktop model's logs stay bounded however long the program runs on it, while the most recent
// action's entries are all there for a test to read.

#include "platform/host/host_recent_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_pasteboard.hpp"
#include "platform/macos/clipboard/mac_clipboard.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "support/desktop_model.hpp"

namespace talvoro::platform {
namespace {

TEST(HostRecentLog, KeepsTheNewestEntriesBetweenTheLimitAndTwiceIt) {
  std::vector<std::size_t> log;
  for (std::size_t i = 0; i < 5 * kHostLogKept + 3; ++i) {
    host_log_append(log, i);
    ASSERT_LE(log.size(), 2 * kHostLogKept);
    ASSERT_GE(log.size(), std::min(i + 1, kHostLogKept));
    ASSERT_EQ(log.back(), i);
    ASSERT_EQ(log.front(), i + 1 - log.size());  // nothing in between is lost
  }
}

TEST(HostRecentLog, RepeatedUndosKeepThePostedKeysAndKeyRecordsBounded) {
  testing::DesktopModel model;
  model.open_editor("com.example.notes", "Notes", std::string(1300, 'x'));
  MacTextInput keys(model.desktop);
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(keys.undo_via_backspace(1200));
  }
  // Six undos posted 14400 keys; every key of the last one is still recorded.
  const auto posted = model.desktop.posted_keys();
  EXPECT_LE(posted.size(), 2 * kHostLogKept);
  EXPECT_GE(posted.size(), 2400u);
  EXPECT_FALSE(posted.back().down);
  EXPECT_LE(model.desktop.key_events().size(), 2 * kHostLogKept);
  EXPECT_GE(model.desktop.key_events().size(), 2400u);
}

TEST(HostRecentLog, PasteboardLogsStayBoundedAndRefusalsCountEveryWrite) {
  testing::DesktopModel model;
  MacClipboard clipboard(model.desktop);
  const std::size_t writes = 3 * kHostLogKept;
  model.desktop.with_pasteboard([&](HostPasteboard& pasteboard) { pasteboard.refuse_write(writes - 1); });
  for (std::size_t i = 0; i + 1 < writes; ++i) {
    ASSERT_TRUE(clipboard.write_text("第" + std::to_string(i) + "条"));
    ASSERT_TRUE(clipboard.read_text().has_value());
  }
  EXPECT_FALSE(clipboard.write_text("refused"));  // the write numbered `writes - 1`, counting from 0

  model.desktop.with_pasteboard([&](HostPasteboard& pasteboard) {
    EXPECT_LE(pasteboard.writes().size(), 2 * kHostLogKept);
    EXPECT_LE(pasteboard.reads().size(), 2 * kHostLogKept);
    ASSERT_GE(pasteboard.writes().size(), 2u);
    EXPECT_FALSE(pasteboard.writes().back().accepted);
    EXPECT_EQ(pasteboard.writes().end()[-2].text, "第" + std::to_string(writes - 2) + "条");
  });
}

}  // namespace
}  // namespace talvoro::platform
