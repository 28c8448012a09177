#pragma once

// The deployment settings the generated context is built from: the build mode, the development
// server's address, the release host and the updater's public key, and the sites the main page may
// open. They come from the build configuration (CMake cache variables); tests hand in their own.

#include <string>
#include <vector>

namespace talvoro::app::context {

struct ContextSettings {
  bool development_build = false;
  std::string dev_server_url;        // e.g. "http://localhost:5173"
  std::string release_host;          // the updater's manifest is at https://<host>/releases/latest.json
  std::string updater_public_key;    // base64 of the whole two-line minisign key file; empty: none
  std::vector<std::string> product_sites;  // host names of the product's and its maker's sites
  std::string wechat_auth_host;      // the QR-code sign-in page's host
  std::string hosted_backend_host;   // any path on it may be opened from the main page
};

// The values this build was configured with.
ContextSettings configured_context_settings();

}  // namespace talvoro::app::context
