// The clipboard commands as the pages call them, over the pasteboard of the desktop model that the
// injector pastes through.

#include <gtest/gtest.h>

#include "platform/host/host_desktop.hpp"
#include "support/command_host.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

TEST(ClipboardCommandsTest, CopyingSetsThePlainTextAndTheOtherTwoClipboardCommandsDoNothing) {
  CommandHost host;
  platform::HostDesktop& desktop = host.desktop();
  desktop.pasteboard_set_string("before");
  // Empty text is written like any other and replaces what was there; it is not taken as nothing
  // to do.
  EXPECT_EQ(host.call("main", "copy_text_to_clipboard", Json{{"text", ""}}), kNullReply);
  EXPECT_EQ(desktop.pasteboard_string(), "");
  EXPECT_EQ(host.call("capsule", "copy_text_to_clipboard", Json{{"text", "复制 ✓"}}), kNullReply);
  EXPECT_EQ(desktop.pasteboard_string(), "复制 ✓");
  // Copying replaces the contents, so two copies leave one item.
  EXPECT_EQ(desktop.pasteboard_items().size(), 1u);

  desktop.with_pasteboard([](platform::HostPasteboard& pasteboard) { pasteboard.refuse_all_writes(true); });
  EXPECT_EQ(host.call("main", "copy_text_to_clipboard", Json{{"text", "x"}}),
            PageReplyValue(std::unexpected("剪贴板写入失败")));
  // Writes are allowed again, so the error that follows cannot come from a refused write.
  desktop.with_pasteboard([](platform::HostPasteboard& pasteboard) { pasteboard.refuse_all_writes(false); });

  // A fresh text lets the last check show that neither command touched the pasteboard. Their
  // replies differ: the write is an error, while the read gives null even though text is there.
  desktop.pasteboard_set_string("kept");
  EXPECT_EQ(host.call("main", "write_clipboard_text", Json{{"text", "x"}}),
            PageReplyValue(std::unexpected("clipboard not supported on this platform")));
  EXPECT_EQ(host.call("main", "read_clipboard_text"), kNullReply);
  EXPECT_EQ(desktop.pasteboard_string(), "kept");
}

}  // namespace
}  // namespace talvoro::testing
