#pragma once

// Internal to the network clients: the client TLS context every outgoing connection uses (TLS 1.2 or
// later, peer verification against the system trust store plus extra roots). The per-connection
// checks (SNI, host name) are made where the connection is opened (connection.hpp).

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace talvoro::core::http::detail {

std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_client_tls_context(
    const std::vector<std::string>& extra_root_certificates_pem);

}  // namespace talvoro::core::http::detail
