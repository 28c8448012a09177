#pragma once

// Authorisation callback links ("talvoro://auth-callback…") reaching the running application, from
// the deep-link plugin or from a refused second launch, handed to the pages as "auth-deep-link". The
// link carries the authorisation result and is never logged.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

// 23 to 8192 bytes: the prefix, then nothing, "/", or "?" / "/?" and a query without "#".
bool is_auth_callback_deep_link(std::string_view url);

void emit_auth_deep_link_if_match(const framework::AppHandle& app, std::string_view url);

// The single-instance callback: one event per matching argument, in order, then the main window is
// restored. Runs on the single-instance listener, not the main thread.
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace talvoro::app::bootstrap
