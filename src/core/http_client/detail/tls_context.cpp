/*
 * Builds the TLS context of a client and decides which trust store it verifies peers against.
 * Without extra roots the context is marked as sharing, and the process-wide store is attached on
 * the first call of `context()`; with extra roots it gets a filled store of its own at once.
 * Prewarming merely runs the shared load early, on the caller's thread or a detached one.
 */
#include "core/http_client/detail/tls_context.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "core/http_client/system_trust_store.hpp"

namespace talvoro::core::http {
namespace {

namespace ssl = boost::asio::ssl;

// Never freed: contexts of detached tasks may still hold it while the process ends.
X509_STORE* system_trust_store() {
  // Initialised once even with several threads: a connection that arrives during the background
  // load waits here for it instead of loading a second copy.
  static X509_STORE* const store = [] {
    X509_STORE* loaded = X509_STORE_new();
    if (loaded != nullptr && X509_STORE_set_default_paths(loaded) != 1) {
      common::log::line("[http_client] ⚠ system trust store unavailable: TLS peers cannot be verified");
    }
    return loaded;
  }();
  return store;
}

}  // namespace

void prewarm_system_trust_store() { (void)system_trust_store(); }

void prewarm_system_trust_store_in_background() {
  try {
    std::thread([] { prewarm_system_trust_store(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first connection loads the store.
  }
}

namespace detail {

ClientTlsContext::ClientTlsContext(std::unique_ptr<ssl::context> context, bool shares_system_store)
    : context_(std::move(context)), shares_system_store_(shares_system_store) {}

ssl::context& ClientTlsContext::context() {
  std::call_once(attach_, [this] {
    X509_STORE* store = shares_system_store_ ? system_trust_store() : nullptr;
    if (store != nullptr) {
      // Replaces the context's own store and takes a reference of its own, so freeing the context
      // leaves the shared store in place for the others.
      SSL_CTX_set1_cert_store(context_->native_handle(), store);
    }
  });
  return *context_;
}

std::expected<std::unique_ptr<ClientTlsContext>, std::string> make_client_tls_context(
    const std::vector<std::string>& extra_root_certificates_pem) {
  try {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->set_verify_mode(ssl::verify_peer);
    if (extra_root_certificates_pem.empty()) {
      // No store is loaded here; `true` leaves that to the first `context()` call.
      return std::make_unique<ClientTlsContext>(std::move(tls), true);
    }
    // Extra roots go into a store of this context's own, so that no other client trusts them.
    boost::system::error_code error;
    tls->set_default_verify_paths(error);
    if (error) {
      return std::unexpected(fmt::format("system trust store unavailable: {}", error.message()));
    }
    // One certificate that is not accepted fails the whole client, rather than leaving it with
    // only part of its roots.
    for (const auto& pem : extra_root_certificates_pem) {
      tls->add_certificate_authority(boost::asio::buffer(pem), error);
      if (error) {
        return std::unexpected(fmt::format("root certificate not accepted: {}", error.message()));
      }
    }
    return std::make_unique<ClientTlsContext>(std::move(tls), false);
  } catch (const std::exception& failure) {
    return std::unexpected(fmt::format("tls context: {}", failure.what()));
  }
}

}  // namespace detail
}  // namespace talvoro::core::http
