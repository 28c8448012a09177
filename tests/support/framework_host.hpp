#pragma once

// The headless framework as the tests drive it: an application whose event loop runs on a thread of
// its own (standing in for the main thread), and pages attached to its windows that call commands
// and collect the events they listen to.

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.hpp"

namespace talvoro::testing {

class RunningApp {
 public:
  // Builds over `context` and runs the loop until the test ends it (or the destructor does).
  explicit RunningApp(framework::Builder builder,
                      std::shared_ptr<const framework::Context> context = std::make_shared<framework::Context>());
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  const framework::AppHandle& app() const { return app_; }
  // Waits until every job posted to the main thread so far has run.
  void settle() const;
  // How the loop ended; waits for it.
  std::expected<framework::RunOutcome, std::string> outcome();

 private:
  framework::AppHandle app_;
  std::future<std::expected<framework::RunOutcome, std::string>> outcome_;
  std::thread loop_;
  std::optional<std::expected<framework::RunOutcome, std::string>> ended_;
};

class TestPage {
 public:
  TestPage(const framework::AppHandle& app, std::string window_label,
           framework::PageOrigin origin = framework::PageOrigin{});
  ~TestPage();

  // Calls `command` as this page and waits for the reply.
  framework::PageReplyValue invoke(const std::string& command,
                                   common::json::Json args = common::json::Json::object()) const;
  // Calls `command` and hands back the reply still to come (a raw byte payload is allowed too).
  std::future<framework::PageReplyValue> start_invoke(const std::string& command,
                                                      framework::PageArguments args) const;
  // Listens to `event` through the framework's own operation.
  void listen(const std::string& event) const;
  std::vector<framework::EmittedEvent> events() const;

 private:
  framework::AppHandle app_;
  framework::PageId id_ = 0;
  struct Inbox {
    std::mutex mutex;
    std::vector<framework::EmittedEvent> events;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

}  // namespace talvoro::testing
