#pragma once

// Whether this process was started as a login item: written once by the setup hook before any page
// can ask, false until then, read later from any thread.

#include <string_view>

namespace talvoro::platform::macos::launch {

// The argument our login-item entry starts the program with, which marks a login-item launch.
inline constexpr std::string_view kLaunchedAtLoginArgument = "--launched-at-login";

bool launched_at_login();
void record_launched_at_login(bool launched);

}  // namespace talvoro::platform::macos::launch
