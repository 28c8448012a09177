#pragma once

// Request tokens for tests of the voice-service clients: a route in region "intl" over test addresses,
// the legacy machine token and the signed-in user's token as given.

#include <memory>
#include <optional>
#include <string>

#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::testing {

inline constexpr std::string_view kTestMachineToken = "machine-token-1";
inline constexpr std::string_view kTestUserToken = "user-token-1";

std::shared_ptr<core::http::ProxyCredentials> test_proxy_credentials(
    std::optional<std::string> machine_token = std::string(kTestMachineToken),
    std::optional<std::string> user_token = std::string(kTestUserToken));

}  // namespace talvoro::testing
