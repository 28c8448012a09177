#include "core/http_client/detail/tls_context.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <exception>

namespace talvoro::core::http::detail {
namespace ssl = boost::asio::ssl;

std::expected<std::unique_ptr<ssl::context>, std::string> make_client_tls_context(
    const std::vector<std::string>& extra_root_certificates_pem) {
  try {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->set_verify_mode(ssl::verify_peer);
    boost::system::error_code error;
    tls->set_default_verify_paths(error);
    if (error) {
      return std::unexpected(fmt::format("system trust store unavailable: {}", error.message()));
    }
    for (const auto& pem : extra_root_certificates_pem) {
      tls->add_certificate_authority(boost::asio::buffer(pem), error);
      if (error) {
        return std::unexpected(fmt::format("root certificate not accepted: {}", error.message()));
      }
    }
    return tls;
  } catch (const std::exception& failure) {
    return std::unexpected(fmt::format("tls context: {}", failure.what()));
  }
}

}  // namespace talvoro::core::http::detail
