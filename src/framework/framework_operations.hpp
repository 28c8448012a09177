#pragma once

// The framework's own page operations (modules "event", "window", "app" and the other built-in
// modules), after the permission check has passed. Internal to the framework.

#include <string_view>

#include "common/json.hpp"
#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"

namespace talvoro::framework {

// False when `module` is not built in; the plugins are asked next.
bool handle_framework_operation(const AppHandle& app, std::string_view module, std::string_view operation,
                                const common::json::Json& args, const CallingWebview& caller,
                                const PageReply& reply);

}  // namespace talvoro::framework
