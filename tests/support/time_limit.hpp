#pragma once

// Runs work that might never return, or might crash, in a child process (a fork of the test), so that a
// hang or a crash fails the test that asked, by its name, instead of stalling or ending the whole run.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::testing {

struct ChildRun {
  enum class Outcome { Finished, TimedOut, Crashed };
  Outcome outcome = Outcome::Crashed;
  std::string result;  // what `work` returned, when it finished
};

// `work` runs in the child; the child is killed once `limit` of real time has passed. The limit only bounds
// a failing run: a passing one returns as soon as the child is done.
ChildRun run_in_child_within(std::chrono::milliseconds limit, const std::function<std::string()>& work);

// `count` children, each running `work` with its number (from 0). None begins before all are forked, so
// that they run it at the same moment; all are killed once `limit` of real time has passed. The runs come
// back in the order of their numbers.
std::vector<ChildRun> run_in_children_at_once_within(std::chrono::milliseconds limit, int count,
                                                     const std::function<std::string(int child)>& work);

// "finished", "timed out" or "crashed", for failure messages.
std::string describe(ChildRun::Outcome outcome);

}  // namespace talvoro::testing
