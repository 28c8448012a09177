#pragma once

// Which window may call which framework and plugin operation: the grant table as data. Only pages of
// the embedded bundle are ever granted anything (the framework refuses remote pages before the table
// is asked).

#include <expected>
#include <string>

#include "app/context/context_settings.hpp"
#include "framework/permissions.hpp"

namespace talvoro::app::context {

// Fails when a label pattern or URL pattern does not parse (a build defect).
std::expected<framework::PermissionTable, std::string> build_window_permissions(const ContextSettings& settings);

}  // namespace talvoro::app::context
