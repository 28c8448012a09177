#pragma once

// Standard error as the log writes it: a thread of its own writes the queued lines, so that no caller
// ever waits for the output. A reader that stalls (a full pipe, a terminal stopped with Ctrl-S) holds
// only that thread, and what it has not taken yet waits in a bounded queue; lines past the bound are
// dropped, counted, and a line says how many once the output takes lines again. A write the output
// refuses (a pipe nobody reads any more, a hung-up terminal) drops its line.

#include <chrono>
#include <cstddef>
#include <string>

namespace talvoro::common::log {

// The bytes of lines that wait for the writer; a line that would go past them is dropped, unless none
// waits (a line longer than that still goes out whole).
inline constexpr std::size_t kQueuedLineBytes = 256 * 1024;

// Queues `whole`, which ends with its newline, to go out in a single write, after the lines queued
// before it. Never waits for the output.
void queue_for_standard_error(std::string whole);

}  // namespace talvoro::common::log
