#pragma once

// The rewrite warm-up: one empty POST to "{base}/rewrite/prewarm" while the user is still speaking, so
// that the rewrite service is awake when the text arrives. Fire and forget: the outcome reaches only the
// log, the reply's body is never looked at, and the request gives up after its time limit.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core {

inline constexpr std::chrono::milliseconds kRewritePrewarmTimeout{3000};

// The base without its trailing "/" characters, then "/rewrite/prewarm".
std::string rewrite_prewarm_url(std::string_view base_url);

struct RewritePrewarm {
  http::HttpClient client;
  std::shared_ptr<const http::ProxyCredentials> credentials;  // the voice-token headers; none sends none
  std::chrono::milliseconds timeout = kRewritePrewarmTimeout;
  const common::Clock* clock = &common::system_clock();  // for the elapsed time in the log
};

// Logs "[rewrite-prewarm] done trace=… status=… elapsed_ms=…" or "… failed trace=… elapsed_ms=…
// class=timeout|connect|other". Never throws.
boost::asio::awaitable<void> run_rewrite_prewarm(RewritePrewarm prewarm, std::string base_url, std::string trace_id);

}  // namespace talvoro::core
