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

// Hands every authorisation callback among the links the deep-link plugin reports to the pages, each
// link as the URL parser writes it back (its scheme in lower case); a link that does not parse is
// skipped. The main window is not restored on this path. Without the plugin nothing is listened to.
void listen_for_deep_links(const framework::AppHandle& app);

// The single-instance callback: one event per matching argument, in order, then the main window is
// restored. Runs on the single-instance listener, not the main thread.
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace talvoro::app::bootstrap
