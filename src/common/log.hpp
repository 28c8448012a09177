#pragma once

// The program's own log lines: each begins with its area tag ("[runtime] …") and goes to standard error
// as one whole line, whatever the level filter says. Recognised text, window titles, tokens and device
// identifiers never go into a line. No caller waits for the output: a writer thread takes the lines
// (standard_error_queue.hpp), so an output nobody reads costs lines, never a stop or a watchdog.
//
// Diagnostics of libraries and other level-filtered records go through spdlog, set up by
// `init_library_logging` from SPDLOG_LEVEL (errors only when unset), and reach standard error the same
// way.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace talvoro::common::log {

// Queues one line (a newline is added) for a single write, so concurrent lines never interleave.
void line(std::string_view text);

template <typename... Args>
void write(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Where lines go instead of standard error, called on the thread that logs; an empty sink restores
// standard error. For tests.
using Sink = std::function<void(std::string_view)>;
void set_sink(Sink sink);

// What the end of the process gives the lines still queued for standard error; it ends sooner only
// when the output takes them sooner.
inline constexpr std::chrono::milliseconds kFinalFlushLimit{500};

// Waits until every line queued for standard error so far has been written (true), or `limit` has
// passed (false: the output takes no lines).
bool flush_within(std::chrono::milliseconds limit);

// spdlog on standard error with the plain "%v" pattern and the level from SPDLOG_LEVEL. Called first
// thing by every main, before any thread starts: spdlog builds its logger registry on first use, and a
// registry first built on one thread while another (a sound library's diagnostic hook) logs through it
// is a race ThreadSanitizer reports.
void init_library_logging();

}  // namespace talvoro::common::log
