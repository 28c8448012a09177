#pragma once

// A system call filter for a forked child of a test: the calls it names fail with the error it gives,
// as a sandbox's filter, a kernel that lacks a call, or a file system that refuses what it cannot keep
// answers; or, given 0, answer done and do nothing, as a file system that takes what it cannot keep
// without a word; and a file-size limit, for a disk that is full. Neither can be taken back, so they
// are only for a child (see `run_in_child_within`).

#include <sys/types.h>

#include <initializer_list>

namespace talvoro::testing {

// Makes every later call of the system calls numbered `calls` (SYS_… numbers) in this process fail with
// `error`, or, when `error` is 0, return 0 without being made. False when no filter could be put in place.
bool answer_system_calls_with(int error, std::initializer_list<long> calls);

// Makes every later write that would grow a file of this process past `bytes` fail (with EFBIG, the
// file-size limit's error, instead of its signal), as a full disk fails it; pipes and sockets are not
// touched. False when the limit could not be set.
bool refuse_file_growth_past(off_t bytes);

}  // namespace talvoro::testing
