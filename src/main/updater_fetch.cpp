/*
 * Lets the updater's plain function call use the coroutine HTTP client. A fetch starts the request
 * on the network executor and blocks its own thread until the answer, the shutdown or the time
 * limit comes. Both sides meet in a shared `PendingAnswer`. A fetch therefore belongs on the
 * blocking pool: on the network thread it would hold up the very request it waits for.
 */
#include "main/updater_fetch.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/app_data_folders.hpp"
#include "common/log.hpp"

namespace talvoro::main {
namespace {

using core::http::HttpClient;
using core::http::HttpRequest;
using core::http::HttpResult;

// Owned by the waiting thread and the coroutine together: a waiter that gives up early still
// leaves the coroutine a valid place for its late answer.
struct PendingAnswer {
  std::mutex mutex;
  // The `_any` kind, since `std::condition_variable` has no wait that takes a stop token.
  std::condition_variable_any arrived;
  std::optional<HttpResult> result;
};

// The parameters are taken by value so that they live in the coroutine's frame, whatever becomes
// of the caller. The lock comes after the `co_await`, so it is never held while the coroutine is
// suspended.
boost::asio::awaitable<void> fetch_into(HttpClient client, HttpRequest request, std::shared_ptr<PendingAnswer> answer) {
  auto result = co_await client.send(std::move(request));
  std::lock_guard lock(answer->mutex);
  answer->result = std::move(result);
  answer->arrived.notify_all();
}

}  // namespace

std::expected<framework::Updater::Fetch, std::string> make_updater_fetch(boost::asio::any_io_executor network,
                                                                         std::stop_token stopping,
                                                                         core::http::HttpClientOptions options,
                                                                         std::chrono::milliseconds timeout) {
  auto client = HttpClient::create(network, std::move(options));
  if (!client) {
    return std::unexpected(client.error());
  }
  return framework::Updater::Fetch(
      [client = std::move(*client), network, stopping, timeout](
          const std::string& url) -> std::expected<std::string, std::string> {
        auto answer = std::make_shared<PendingAnswer>();
        boost::asio::co_spawn(network, fetch_into(client, HttpRequest::get(url).with_timeout(timeout), answer),
                              boost::asio::detached);
        // The request's own deadline ends it while the network context runs. Once the shutdown has stopped
        // that context nothing will answer, so the wait ends with the shutdown's request; the margin only
        // covers a network thread that stopped some other way.
        std::unique_lock lock(answer->mutex);
        // The predicate is checked before the first sleep, so an answer that came earlier is not
        // missed, and one already there wins over a stop request. With the default timeout of 120
        // s the wait lasts about 125 s at most.
        if (!answer->arrived.wait_for(lock, stopping, timeout + std::chrono::seconds(5),
                                      [&answer] { return answer->result.has_value(); })) {
          return std::unexpected(std::string(stopping.stop_requested() ? kUpdaterStoppedText
                                                                       : "the request did not finish"));
        }
        auto result = std::move(*answer->result);
        lock.unlock();
        // A request that failed outright skips the status check and keeps its own error; an answer
        // with a refused status becomes an error here. Both leave as text below.
        if (result) {
          result = core::http::require_success(std::move(*result));
        }
        if (!result) {
          return std::unexpected(result.error().to_string());
        }
        return std::move(result->body);
      });
}

std::shared_ptr<framework::Updater> make_updater(common::AsyncRuntime& runtime,
                                                 std::optional<common::PrivateFolder> install_dir,
                                                 core::http::HttpClientOptions client_options) {
  auto fetch = make_updater_fetch(runtime.network_executor(), runtime.stopping(), std::move(client_options));
  // Not fatal: the updater is still made, with an empty `Fetch`, so the rest of the application
  // can start.
  if (!fetch) {
    common::log::write("[updater] ⚠ the updater cannot download: {}", fetch.error());
  }
  // The job runner below keeps this executor by value and not the reference to `runtime`. Its jobs
  // may block, as a fetch does, without holding up the network thread.
  auto blocking = runtime.blocking_executor();
  return std::make_shared<framework::Updater>(framework::Updater::Options{
      .fetch = fetch ? std::move(*fetch) : framework::Updater::Fetch(),
      .run_blocking = [blocking](std::function<void()> job) { boost::asio::post(blocking, std::move(job)); },
      .install_dir = std::move(install_dir),
  });
}

std::optional<common::PrivateFolder> default_update_install_dir(
    const std::optional<std::filesystem::path>& user_data_dir) {
  if (!user_data_dir) {
    return std::nullopt;
  }
  return common::app_update_folder(*user_data_dir);
}

}  // namespace talvoro::main
