/*
 * Builds and sends the GET for one artifact through an HTTP client made for that single call. The
 * coroutine takes the download description by value, so its strings outlive each suspension.
 * Client creation, transport and status failures all collapse into one code, which means callers
 * cannot tell them apart.
 */
#include "app/commands/artifact_download.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_settings.hpp"

namespace talvoro::app::commands {
namespace {

constexpr std::string_view kDownloadFailed = "download_failed";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The cast keeps bytes above 0x7F from formatting as negative numbers. "a/b" becomes "a%2Fb",
    // so an id containing a slash stays one path segment.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

core::http::HttpRequest agent_artifact_request(const ArtifactDownload& download) {
  auto request = core::http::HttpRequest::get(
      fmt::format("{}/agent/artifacts/{}", download.base_url, percent_encode_path_segment(download.artifact_id)));
  // An absent token leaves its header out entirely rather than sending an empty one.
  if (download.agent_token) {
    request.header("X-Agent-Token", *download.agent_token, true);
  }
  if (download.user_token) {
    request.header("Authorization", fmt::format("Bearer {}", *download.user_token), true);
  }
  request.with_timeout(download.timeout);
  return request;
}

boost::asio::awaitable<std::expected<std::string, std::string>> download_agent_artifact(ArtifactDownload download) {
  core::http::HttpClientOptions options;
  options.proxy = core::http::ProxySettings::from_environment();
  // The body cap belongs to the client, while the deadline travels with the request.
  options.response_body_limit = download.body_limit;
  auto client = core::http::HttpClient::create(co_await boost::asio::this_coro::executor, std::move(options));
  if (!client) {
    co_return std::unexpected(std::string(kDownloadFailed));
  }
  core::http::HttpRequest request = agent_artifact_request(download);
  auto answer = co_await client->send(std::move(request));
  if (!answer || !answer->is_success()) {
    co_return std::unexpected(std::string(kDownloadFailed));
  }
  co_return std::move(answer->body);
}

}  // namespace talvoro::app::commands
