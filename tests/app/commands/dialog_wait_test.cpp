// Awaiting a dialog's answer: an answer given from another thread resumes the command, and a dialog
// that can never be answered (its plugin gone with it still open) counts as cancelled.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/dialog_wait.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"

namespace talvoro::app::commands {
namespace {

using framework::DialogAnswer;
using framework::DialogRequest;
using framework::Dialogs;

using Asked = std::expected<DialogAnswer, std::string>;

class DialogWaitTest : public ::testing::Test {
 protected:
  std::future<Asked> ask() {
    auto asked = ask_dialog(dialogs_, DialogRequest{.kind = DialogRequest::Kind::Open, .title = "选择文件"});
    return boost::asio::co_spawn(io_.executor(), std::move(asked), boost::asio::use_future);
  }
  bool one_dialog_open() {
    return testing::eventually([&] { return dialogs_->pending().size() == 1; });
  }

  testing::IoThread io_;
  std::shared_ptr<Dialogs> dialogs_ = std::make_shared<Dialogs>();
};

TEST_F(DialogWaitTest, TheAnswerGivenResumesTheCommand) {
  auto asked = ask();
  ASSERT_TRUE(one_dialog_open());
  ASSERT_TRUE(dialogs_->answer(std::nullopt, DialogAnswer{true, {"/tmp/a.md"}}).has_value());
  const Asked answer = asked.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->confirmed);
  EXPECT_THAT(answer->paths, ::testing::ElementsAre("/tmp/a.md"));
}

TEST_F(DialogWaitTest, ADialogDroppedUnansweredCountsAsCancelled) {
  auto asked = ask();
  ASSERT_TRUE(one_dialog_open());
  dialogs_.reset();  // its open dialog's callback goes with it, never called
  ASSERT_EQ(asked.wait_for(testing::kDeadlineBound), std::future_status::ready) << "the command still waits";
  const Asked answer = asked.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->confirmed);
  EXPECT_THAT(answer->paths, ::testing::IsEmpty());
}

}  // namespace
}  // namespace talvoro::app::commands
