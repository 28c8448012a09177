#pragma once

// Internal to the network clients: the client TLS context every outgoing connection uses (TLS 1.2 or
// later, peer verification against the system trust store plus extra roots). The per-connection
// checks (SNI, host name) are made where the connection is opened (connection.hpp).

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvoro::core::http::detail {

// A client's TLS context. Without extra roots it shares the process's one copy of the system trust
// store, attached when the first connection asks for the context: making a client never waits for
// the store to load, and the store is parsed once per process instead of once per client.
class ClientTlsContext {
 public:
  explicit ClientTlsContext(std::unique_ptr<boost::asio::ssl::context> context, bool shares_system_store);

  // May wait for the system trust store to finish loading on its first call.
  boost::asio::ssl::context& context();

 private:
  std::unique_ptr<boost::asio::ssl::context> context_;
  bool shares_system_store_;
  std::once_flag attach_;
};

std::expected<std::unique_ptr<ClientTlsContext>, std::string> make_client_tls_context(
    const std::vector<std::string>& extra_root_certificates_pem);

}  // namespace talvoro::core::http::detail
