#pragma once

// The one log line of a handler whose work is not built yet, so that a run shows where a task stops.

#include <string_view>

#include "common/log.hpp"

namespace talvoro::app {

inline void log_not_built(std::string_view what) { common::log::write("[runtime] handler not built yet: {}", what); }

}  // namespace talvoro::app
