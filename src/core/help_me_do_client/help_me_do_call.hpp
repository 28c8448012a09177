#pragma once

// One POST of a help-me-do request to the voice service, through a client made for this call alone
// with the time limit of the instruction's length.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/help_me_do_client/help_me_do_request.hpp"
#include "core/help_me_do_client/help_me_do_response.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core::help_me_do_client {

// Posts to "{voice_base_url}/help-me-do" with the voice token headers and reads the reply whatever its
// status. Never throws; every failure is an error text beginning with its code.
boost::asio::awaitable<HelpMeDoOutcome> call_help_me_do(boost::asio::any_io_executor executor,
                                                        const http::ProxyCredentials& credentials,
                                                        std::string voice_base_url, HelpMeDoRequest request);

}  // namespace talvoro::core::help_me_do_client
