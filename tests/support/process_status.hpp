#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::testing {

// The number a field of a process's /proc/<process>/status starts with ("Threads", "VmRSS" and "VmHWM"
// in KiB…): `process` is a pid or "self". 0 when the process or the field is not there.
long process_status_field(const std::string& process, std::string_view field);

// Whether a thread of `pid` is inside the system call `number` (as <sys/syscall.h> numbers them) now,
// blocked in it or about to return: the first field of its /proc/<pid>/task/<thread>/syscall. False once
// the process is gone, and where the system does not show it (to another user's process).
bool in_system_call(pid_t pid, long number);
// The same for its main thread only, the one `main` runs on.
bool main_thread_in_system_call(pid_t pid, long number);
// Whether the main thread of `pid` waits with a deadline on a condition variable now (a `wait_for`): in
// the futex call with FUTEX_WAIT_BITSET_PRIVATE and a timeout.
bool main_thread_in_timed_wait(pid_t pid);

// Whether `signal`, sent to the process `pid`, waits to be taken (a bit of its /proc/<pid>/status
// "ShdPnd"): a signal the process blocks waits until a thread of it takes it; one it ignores and does not
// block is dropped as it comes, and never waits. False once the process is gone.
bool signal_pending(pid_t pid, int signal);

// What the open descriptors of `pid` lead to now, as its /proc/<pid>/fd links name them ("pipe:[…]",
// a file's path…); none once the process is gone.
std::vector<std::string> open_descriptor_targets(pid_t pid);

// What descriptor `fd` of `pid` leads to now, named as there; none when it is not open, or once the
// process is gone.
std::optional<std::string> descriptor_target(pid_t pid, int fd);

}  // namespace talvoro::testing
