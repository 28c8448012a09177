#pragma once

// A child process of the test that sees /proc as some sandboxes and containers leave it: an empty
// folder. Code that reaches its open files through /proc/self/fd then finds nothing there.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "support/time_limit.hpp"

namespace talvoro::testing {

// A sanitizer's run-time reads /proc at a program's start and end: a sanitized program cannot run with
// /proc hidden, while the child of an already running test can.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// `run_in_child_within` with a child that first takes a mount namespace of its own and mounts an empty
// tmpfs on /proc there; the test's own process keeps its /proc. The reason, when that cannot be arranged
// (it needs root, and a system that lets it make mount namespaces).
std::expected<ChildRun, std::string> run_with_proc_hidden(std::chrono::milliseconds limit,
                                                          const std::function<std::string()>& work);

}  // namespace talvoro::testing
