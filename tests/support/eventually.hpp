#pragma once

#include <chrono>
#include <functional>

namespace talvoro::testing {

// Polls `condition` until it holds, for at most `limit` of real time; for work finishing on other
// threads. The limit only bounds a failing test, a passing one returns as soon as the work is done.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds{10});

}  // namespace talvoro::testing
