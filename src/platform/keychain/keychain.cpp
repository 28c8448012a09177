/*
 * Builds a keychain item's name from copies of both texts; the service is tested first, so when
 * both are empty only the service is reported.
 */
#include "platform/keychain/keychain.hpp"

namespace talvoro::platform {

std::expected<KeychainItem, std::string> KeychainItem::open(std::string_view service, std::string_view account) {
  if (service.empty()) {
    return std::unexpected(std::string("invalid service: cannot be empty"));
  }
  if (account.empty()) {
    return std::unexpected(std::string("invalid account: cannot be empty"));
  }
  return KeychainItem{std::string(service), std::string(account)};
}

}  // namespace talvoro::platform
