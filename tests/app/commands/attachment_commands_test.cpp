// Attachments: the approved set with its cap and eviction, picking through the open dialog, and reading
// approved files back with their caps; a file or folder swapped for a link and a pipe or device are refused.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/approved_attachment_paths.hpp"
#include "app/commands/attachment_commands.hpp"
#include "app/commands/context_files.hpp"
#include "common/base64.hpp"
#include "support/command_host.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;
using app::commands::ApprovedAttachmentPaths;
using app::commands::ContextFileUploadDto;
using app::commands::read_approved_context_files;
using common::json::Json;

constexpr std::string_view kNotAvailable = "read_context_files: an attached file is not available";
constexpr std::string_view kNotApproved = "read_context_files: an attached file was not approved by the user";
constexpr std::string_view kReadFailed = "read_context_files: failed to read an attached file";

class AttachmentsTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, std::string_view content) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Extending an empty file gives the exact length, filled with zeros, without building the
  // content in memory.
  fs::path sized_file(const std::string& name, std::uint64_t size) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    return path;
  }
  // Takes a fresh snapshot for each read, so approvals made earlier in the test count. The order
  // of checks seen by the tests is: resolve the path, look it up in the snapshot, then open and
  // read.
  std::expected<std::vector<ContextFileUploadDto>, std::string> read(const std::vector<std::string>& paths) {
    return read_approved_context_files(paths, approved.snapshot());
  }

  TempDir dir;
  ApprovedAttachmentPaths approved;
};

TEST_F(AttachmentsTest, TheSetKeeps256AndEvictsTheFirstApproved) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 257; ++i) {
    paths.push_back(file(std::to_string(i) + ".txt", "x"));
  }
  // Fills the set exactly to its cap, so the next new path must push one out.
  approved.approve_paths(std::vector<fs::path>(paths.begin(), paths.begin() + 256));
  EXPECT_EQ(approved.snapshot().size(), 256u);
  // Approving the first again keeps its place at the front: it is still evicted first.
  approved.approve_paths(std::vector<fs::path>{paths[0]});
  // The 257th path evicts paths[0], although that one was approved again just before. Were the
  // order by last approval, paths[1] would go instead.
  approved.approve_paths(std::vector<fs::path>{paths[256]});
  const auto kept = approved.snapshot();
  EXPECT_EQ(kept.size(), 256u);
  EXPECT_FALSE(kept.contains(fs::canonical(paths[0])));
  EXPECT_TRUE(kept.contains(fs::canonical(paths[1])));
  EXPECT_TRUE(kept.contains(fs::canonical(paths[256])));
  // The file still exists, so the answer is that it is not approved, not that it is unavailable.
  EXPECT_EQ(read({paths[0].string()}).error(), kNotApproved);
}

TEST_F(AttachmentsTest, ReadsOtherSpellingsOfAnApprovedFileByItsResolvedName) {
  const fs::path real = file("notes.md", "hello");
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(real, dir.path() / "link.md");
  approved.approve_paths(std::vector<std::string>{real.string(), (dir.path() / "missing.txt").string()});
  EXPECT_EQ(approved.snapshot().size(), 1u) << "a path that cannot be canonicalised is skipped";

  // A link, a path through ".." and a doubled slash all resolve to the approved file. None is
  // merged as a duplicate: three entries give three records, each with the resolved name notes.md,
  // not link.md.
  const auto files = read({(dir.path() / "link.md").string(), (dir.path() / "sub" / ".." / "notes.md").string(),
                           dir.path().string() + "//notes.md"});
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->size(), 3u);
  for (const auto& read_file : *files) {
    EXPECT_EQ(read_file, (ContextFileUploadDto{"notes.md", common::base64_encode(std::string_view("hello"))}));
  }
}

TEST_F(AttachmentsTest, RefusalsAndCaps) {
  const fs::path ok = file("ok.txt", "ok");
  const fs::path exact = sized_file("exact.bin", 10 * 1024 * 1024);
  const fs::path over = sized_file("over.bin", 10 * 1024 * 1024 + 1);
  const fs::path second = sized_file("second.bin", 10 * 1024 * 1024);
  const fs::path third = sized_file("third.bin", 10 * 1024 * 1024);
  fs::create_directory(dir.path() / "folder");
  // The oversized file and the folder are approved on purpose, so that their refusals come from
  // the reading step and not from the approval check.
  approved.approve_paths(std::vector<fs::path>{ok, exact, over, second, third, dir.path() / "folder"});
  const fs::path unapproved = file("unapproved.txt", "no");

  struct Case {
    std::string label;
    std::vector<std::string> paths;
    std::string error;  // empty: the read succeeds
    std::size_t files = 0;
  };
  // A missing path fails before approval is considered, since it cannot be resolved. Exactly 10
  // MiB passes and one more byte does not. Three such files pass one by one but reach 30 MiB
  // together, over the total cap. The sixth entry would be refused as unapproved, so five results
  // show that it was never looked at.
  const std::vector<Case> cases{
      {"missing path, even never approved", {(dir.path() / "nope").string()}, std::string(kNotAvailable)},
      {"not approved", {unapproved.string()}, std::string(kNotApproved)},
      {"exactly 10 MiB", {exact.string()}, "", 1},
      {"one byte over 10 MiB", {over.string()}, "read_context_files: an attached file exceeds the per-file size cap"},
      {"three of 10 MiB", {exact.string(), second.string(), third.string()},
       "read_context_files: attached files exceed the total size cap"},
      {"a folder", {(dir.path() / "folder").string()}, std::string(kReadFailed)},
      {"six entries: the sixth is ignored",
       {ok.string(), ok.string(), ok.string(), ok.string(), ok.string(), unapproved.string()}, "", 5},
      {"empty list", {}, "", 0},
  };
  for (const Case& c : cases) {
    const auto files = read(c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(files.has_value()) << c.label << ": " << files.error();
      EXPECT_EQ(files->size(), c.files) << c.label;
    } else {
      EXPECT_EQ(files.has_value() ? "success" : files.error(), c.error) << c.label;
    }
  }
}

TEST_F(AttachmentsTest, AFileSwappedForALinkToAnUnapprovedFileIsRefused) {
  const fs::path dropped = file("dropped.txt", "mine");
  const fs::path secret = file("secret.txt", "not yours");
  approved.approve_paths(std::vector<fs::path>{dropped});
  fs::remove(dropped);
  // The approved path now resolves to secret.txt, which is not in the set. Approval belongs to the
  // resolved name, not to the spelling that was dropped.
  fs::create_symlink(secret, dropped);
  EXPECT_EQ(read({dropped.string()}).error(), kNotApproved);
}

// The path is resolved for the approval check, then opened: a folder of it swapped for a link in
// between must not lead the open elsewhere.
TEST_F(AttachmentsTest, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  fs::create_directories(dir.path() / "docs");
  fs::create_directories(dir.path() / "elsewhere");
  const fs::path approved_file = file("docs/notes.md", "mine");
  file("elsewhere/notes.md", "not yours");
  approved.approve_paths(std::vector<fs::path>{approved_file});
  // Resolved while docs is still a real folder, which is the state the approval check would have
  // seen.
  const fs::path checked = fs::canonical(approved_file);
  ASSERT_TRUE(approved.snapshot().contains(checked));

  fs::rename(dir.path() / "docs", dir.path() / "docs-before");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "docs");
  // Calls the opening step directly. A full read would resolve the path again and stop at the
  // approval check, so the swap between check and open would go untested. Following the new link
  // would reach elsewhere/notes.md.
  const auto opened = app::commands::open_context_file(checked);
  EXPECT_EQ(opened.has_value() ? "opened" : opened.error(), kReadFailed);
}

TEST_F(AttachmentsTest, APipeOrADeviceIsRefusedWithoutReading) {
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Both can be resolved and are therefore approved, which leaves the refusal to the opening step.
  approved.approve_paths(std::vector<fs::path>{pipe, "/dev/zero"});
  ASSERT_EQ(approved.snapshot().size(), 2u);
  // Neither blocks on the pipe with no writer nor reads the endless device.
  EXPECT_EQ(read({pipe.string()}).error(), kReadFailed);
  EXPECT_EQ(read({"/dev/zero"}).error(), kReadFailed);
}

class AttachmentCommandsTest : public ::testing::Test {
 protected:
  // Starts `pick_files` and answers the open dialog with `paths` (empty: cancelled).
  std::pair<framework::PageReplyValue, framework::DialogRequest> pick(std::vector<std::string> paths) {
    // The command runs while this thread waits for its dialog; the reply is collected after the
    // answer, since it cannot be ready before.
    auto reply = host.page("main").start_invoke("pick_files", Json::object());
    EXPECT_TRUE(eventually([&] { return !host.dialogs().pending().empty(); })) << "no open dialog";
    const auto pending = host.dialogs().pending();
    if (pending.empty()) {
      return {std::unexpected(std::string("no dialog")), {}};
    }
    EXPECT_TRUE(host.dialogs().answer(pending.front().id, framework::DialogAnswer{false, std::move(paths)}));
    return {reply.get(), pending.front().request};
  }

  TempDir dir;
  CommandHost host;
};

TEST_F(AttachmentCommandsTest, PickingKeepsFiveApprovesThemAndCancellingChangesNothing) {
  std::vector<std::string> chosen;
  for (int i = 0; i < 7; ++i) {
    chosen.push_back((dir.path() / (std::to_string(i) + ".txt")).string());
    std::ofstream(chosen.back()) << i;
  }
  // The web address in second place is skipped and does not use up one of the five places, so
  // chosen[0] to chosen[4] are kept and chosen[5] and chosen[6] dropped.
  auto [reply, request] = pick({chosen[0], "https://example.invalid/file.txt", chosen[1], chosen[2], chosen[3],
                                chosen[4], chosen[5], chosen[6]});
  EXPECT_EQ(request.kind, framework::DialogRequest::Kind::Open);
  EXPECT_TRUE(request.multiple);
  EXPECT_EQ(request.filter_name, "Vuzo 支持的文件");
  EXPECT_THAT(request.extensions, ::testing::ElementsAre("md", "txt", "pdf", "xlsx", "pptx", "docx"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The reply and the approved set must agree: a path returned but not approved would be refused
  // when read back.
  EXPECT_EQ(*reply, Json(std::vector<std::string>(chosen.begin(), chosen.begin() + 5)));
  EXPECT_EQ(host.approved().snapshot().size(), 5u);
  EXPECT_FALSE(host.approved().snapshot().contains(fs::canonical(chosen[5])));

  // Cancelling answers an empty list, not an error, and the five earlier approvals remain.
  auto [cancelled, ignored] = pick({});
  EXPECT_EQ(cancelled, framework::PageReplyValue(Json::array()));
  EXPECT_EQ(host.approved().snapshot().size(), 5u);
}

// A dialog that cannot be asked (no dialog plugin, as in an application being torn down) and a wait for
// the user that is cancelled both end the dialog's job abnormally, and nothing is approved.
TEST_F(AttachmentCommandsTest, ADialogThatCannotBeAskedOrIsCancelledFailsAsItsJob) {
  const std::string aborted = "pick_files join failed: task aborted";
  boost::asio::io_context page;
  // The command runs on a context that advances just when the test calls run or poll, so the test
  // can stop exactly where the dialog is waiting.
  const app::commands::CommandExecutors executors{page.get_executor(), host.executors().blocking_pool};

  const app::commands::PageArgs no_args;
  // The handle is empty and belongs to no application, so there is no dialog plugin to ask.
  app::commands::CommandCall without_dialogs("pick_files", no_args, {}, framework::AppHandle{}, "main", nullptr,
                                             app::commands::InjectedStates{}, executors);
  auto unasked = boost::asio::co_spawn(page, app::commands::pick_files(std::move(without_dialogs)),
                                       boost::asio::use_future);
  page.run();
  EXPECT_EQ(failure_of(unasked.get()), aborted);

  // Has to outlive the command, whose completion is bound to this signal's slot.
  boost::asio::cancellation_signal cancel;
  auto call = host.command_call("main", "pick_files", Json::object(), executors);
  auto cancelled = boost::asio::co_spawn(page, app::commands::pick_files(std::move(call)),
                                         boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  // The earlier run ended for lack of work and left the context stopped; without restart, poll
  // would do nothing.
  page.restart();
  // Runs the command up to its wait for the user and returns, so one dialog is pending and
  // unanswered.
  page.poll();
  ASSERT_EQ(host.dialogs().pending().size(), 1u);
  // Posted to the context so that the cancellation happens inside run, on the same executor as the
  // waiting command.
  boost::asio::post(page, [&cancel] { cancel.emit(boost::asio::cancellation_type::terminal); });
  page.run();
  EXPECT_EQ(failure_of(cancelled.get()), aborted);
  EXPECT_TRUE(host.approved().snapshot().empty());
}

TEST_F(AttachmentCommandsTest, ReadContextFilesAnswersTheRecordsOrTheErrorText) {
  const fs::path picked = dir.path() / "a.md";
  std::ofstream(picked) << "# a";
  host.approved().approve_paths(std::vector<fs::path>{picked});
  // "# a" is the bytes 23 20 61 in hexadecimal, which base64 writes as IyBh. The record carries
  // the bare file name, not the folder it was picked from.
  EXPECT_EQ(host.call("agent-card", "read_context_files", {{"paths", {picked.string()}}}),
            framework::PageReplyValue(Json::array({Json{{"filename", "a.md"}, {"content_base64", "IyBh"}}})));
  // b.md was never created, so the page gets the error text itself as the failure.
  EXPECT_EQ(failure_of(host.call("main", "read_context_files", {{"paths", {(dir.path() / "b.md").string()}}})),
            kNotAvailable);
}

}  // namespace
}  // namespace talvoro::testing
