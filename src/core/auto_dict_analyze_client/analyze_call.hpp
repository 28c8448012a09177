#pragma once

// One POST of an analysis request to "{voice_base_url}/auto-dictionary/analyze", through a client made
// for this call with 3800 ms for the whole exchange.

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/auto_dict_analyze_client/analyze_request.hpp"
#include "core/auto_dict_analyze_client/analyze_response.hpp"
#include "core/http_client/http_types.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core::auto_dict_analyze_client {

inline constexpr std::chrono::milliseconds kAnalyzeTimeout{3800};

// Why a call gave no verdict. `err_class` is the word the logs carry: "http_timeout", "http_connect",
// "http_status", "bad_response", "build_client" or "other"; `detail` never quotes the reply.
struct AnalyzeCallError {
  std::string err_class;
  std::string detail;

  bool operator==(const AnalyzeCallError&) const = default;
};

using AnalyzeOutcome = std::expected<AnalyzeResponse, AnalyzeCallError>;

// The verdict from what the HTTP client answered: a 2xx reply read as `AnalyzeResponse`.
AnalyzeOutcome analyze_outcome_of(const http::HttpResult& result);

// Never throws; with the voice token headers.
boost::asio::awaitable<AnalyzeOutcome> call_analyze(boost::asio::any_io_executor executor,
                                                    const http::ProxyCredentials& credentials,
                                                    std::string voice_base_url, AnalyzeRequest request);

}  // namespace talvoro::core::auto_dict_analyze_client
