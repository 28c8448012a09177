#pragma once

// The standard descriptors (0, 1, 2) as the caller left them. A launcher, cron or a service manager may
// start a program with some of them closed; the next descriptor the program opens (a signalfd, a
// socket) would then take one's place, and the log, which writes to descriptor 2, would write into it.

#include <string_view>

namespace talvoro::common {

// Opens `stand_in` (read and write) in place of each standard descriptor that is closed; those open are
// left as they are. False when it could not be opened, `errno` then saying why, with that descriptor
// and those above it not filled yet. Called before any other thread starts; only async-signal-safe
// calls, so that a forked child may use it too.
bool fill_closed_standard_descriptors(const char* stand_in) noexcept;

// What every main of ours calls first, before anything opens a descriptor: fills the closed standard
// descriptors with /dev/null. A process that cannot ends at once with status 1 (saying why on its
// standard error, when that one is open), since any descriptor it opened later could take the place of
// its standard error and receive its log. `program` names it in that line.
void hold_standard_descriptors_or_end(std::string_view program);

}  // namespace talvoro::common
