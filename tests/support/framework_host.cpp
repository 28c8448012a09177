/*
 * Runs an application's event loop on its own thread and lets tests act as its pages. RunningApp
 * moves the loop into a packaged task, whose future carries the outcome back, while jobs and page
 * calls go in through the app handle. Replies and events return through shared promises and a
 * locked inbox, which outlive the call or page that made them.
 */
#include "support/framework_host.hpp"

#include <gtest/gtest.h>

namespace talvoro::testing {
namespace {

constexpr std::chrono::seconds kLimit{10};

}  // namespace

RunningApp::RunningApp(framework::Builder builder, std::shared_ptr<const framework::Context> context) {
  auto application = std::make_shared<framework::Application>(builder.build(std::move(context)));
  app_ = application->handle();
  // The task's copy of the pointer keeps the application alive once this constructor returns. Its
  // future must be taken before the task moves into the thread.
  std::packaged_task<std::expected<framework::RunOutcome, std::string>()> task(
      [application] { return application->run(); });
  outcome_ = task.get_future();
  loop_ = std::thread(std::move(task));
}

RunningApp::~RunningApp() {
  app_.exit(0);
  // Already joined when outcome() was called before.
  if (loop_.joinable()) {
    loop_.join();
  }
}

void RunningApp::settle() const {
  // Shared with the job, which may still run after the wait below has given up.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (!app_.run_on_main_thread([done] { done->set_value(); })) {
    return;
  }
  EXPECT_EQ(ran.wait_for(kLimit), std::future_status::ready) << "the main thread did not run the job";
}

std::expected<framework::RunOutcome, std::string> RunningApp::outcome() {
  // A future gives its value once, so the first call stores it and joins the thread; later calls
  // return the stored copy.
  if (!ended_) {
    EXPECT_EQ(outcome_.wait_for(kLimit), std::future_status::ready) << "the event loop did not end";
    ended_ = outcome_.get();
    loop_.join();
  }
  return *ended_;
}

TestPage::TestPage(const framework::AppHandle& app, std::string window_label, framework::PageOrigin origin)
    : app_(app) {
  // The callback owns a share of the inbox rather than pointing at the page, so a late event still
  // has somewhere to go.
  auto attached = app_.attach_page(window_label, std::move(origin), [inbox = inbox_](const framework::EmittedEvent& e) {
    std::lock_guard lock(inbox->mutex);
    inbox->events.push_back(e);
  });
  EXPECT_TRUE(attached.has_value()) << (attached ? "" : attached.error());
  id_ = attached.value_or(0);
}

TestPage::~TestPage() { app_.detach_page(id_); }

std::future<framework::PageReplyValue> TestPage::start_invoke(const std::string& command,
                                                                framework::PageArguments args) const {
  auto promise = std::make_shared<std::promise<framework::PageReplyValue>>();
  auto reply = promise->get_future();
  const framework::PageReply sink([promise](framework::PageReplyValue value) { promise->set_value(std::move(value)); });
  // A refused call is answered through the same sink, so the future becomes ready either way.
  if (auto posted = app_.invoke_from_page(id_, command, std::move(args), sink); !posted) {
    sink.error(posted.error());
  }
  return reply;
}

framework::PageReplyValue TestPage::invoke(const std::string& command, common::json::Json args) const {
  auto reply = start_invoke(command, std::move(args));
  // A timeout comes back as an ordinary error reply, "no reply", for the caller to check.
  if (reply.wait_for(kLimit) != std::future_status::ready) {
    return std::unexpected(std::string("no reply"));
  }
  return reply.get();
}

void TestPage::listen(const std::string& event) const {
  ASSERT_TRUE(invoke("plugin:event|listen", common::json::Json{{"event", event}}).has_value());
}

std::vector<framework::EmittedEvent> TestPage::events() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->events;
}

}  // namespace talvoro::testing
