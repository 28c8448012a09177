#pragma once

// The program's own log lines: each begins with its area tag ("[runtime] …") and goes to standard error
// as one whole line, whatever the level filter says. Recognised text, window titles, tokens and device
// identifiers never go into a line.
//
// Diagnostics of libraries and other level-filtered records go through spdlog, set up by
// `init_library_logging` from SPDLOG_LEVEL (errors only when unset).

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace talvoro::common::log {

// Writes one line (a newline is added) in a single write, so concurrent lines never interleave.
void line(std::string_view text);

template <typename... Args>
void write(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Where lines go instead of standard error; an empty sink restores standard error. For tests.
using Sink = std::function<void(std::string_view)>;
void set_sink(Sink sink);

// spdlog on standard error with the plain "%v" pattern and the level from SPDLOG_LEVEL. Called first
// thing by every main, before any thread starts: spdlog builds its logger registry on first use, and a
// registry first built on one thread while another (a sound library's diagnostic hook) logs through it
// is a race ThreadSanitizer reports.
void init_library_logging();

}  // namespace talvoro::common::log
