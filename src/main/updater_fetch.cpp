#include "main/updater_fetch.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/log.hpp"
#include "common/storage_location.hpp"

namespace talvoro::main {
namespace {

using core::http::HttpClient;
using core::http::HttpRequest;
using core::http::HttpResult;

boost::asio::awaitable<void> fetch_into(HttpClient client, HttpRequest request,
                                        std::shared_ptr<std::promise<HttpResult>> answer) {
  answer->set_value(co_await client.send(std::move(request)));
}

}  // namespace

std::expected<framework::Updater::Fetch, std::string> make_updater_fetch(boost::asio::any_io_executor network,
                                                                         core::http::HttpClientOptions options,
                                                                         std::chrono::milliseconds timeout) {
  auto client = HttpClient::create(network, std::move(options));
  if (!client) {
    return std::unexpected(client.error());
  }
  return framework::Updater::Fetch(
      [client = std::move(*client), network, timeout](const std::string& url) -> std::expected<std::string, std::string> {
        auto answer = std::make_shared<std::promise<HttpResult>>();
        auto future = answer->get_future();
        boost::asio::co_spawn(network, fetch_into(client, HttpRequest::get(url).with_timeout(timeout), answer),
                              boost::asio::detached);
        // The request's own deadline ends it; the margin only covers a network thread that has stopped.
        if (future.wait_for(timeout + std::chrono::seconds(5)) != std::future_status::ready) {
          return std::unexpected(std::string("the request did not finish"));
        }
        auto result = future.get();
        if (result) {
          result = core::http::require_success(std::move(*result));
        }
        if (!result) {
          return std::unexpected(result.error().to_string());
        }
        return std::move(result->body);
      });
}

std::shared_ptr<framework::Updater> make_updater(common::AsyncRuntime& runtime, std::filesystem::path install_dir,
                                                 core::http::HttpClientOptions client_options) {
  auto fetch = make_updater_fetch(runtime.network_executor(), std::move(client_options));
  if (!fetch) {
    common::log::write("[updater] ⚠ the updater cannot download: {}", fetch.error());
  }
  auto blocking = runtime.blocking_executor();
  return std::make_shared<framework::Updater>(framework::Updater::Options{
      .fetch = fetch ? std::move(*fetch) : framework::Updater::Fetch(),
      .run_blocking = [blocking](std::function<void()> job) { boost::asio::post(blocking, std::move(job)); },
      .install_dir = std::move(install_dir),
  });
}

std::filesystem::path default_update_install_dir(const std::optional<std::filesystem::path>& user_data_dir) {
  if (!user_data_dir) {
    return {};
  }
  return *user_data_dir / common::app_storage_namespace() / "update";
}

}  // namespace talvoro::main
