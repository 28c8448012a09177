// Both ways the process ends (the quick end and `std::exit`) wait for work under an exit guard (a sound
// system's start holding a lock other processes share), and still end when that work never does. The
// quick end is not held by a thread that holds standard error's stream.

#include "framework/application.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/exit_guard.hpp"

namespace talvoro::framework {
namespace {

struct Ended {
  int status = -1;
  std::string written;  // what the guarded work wrote before the process ended
};

using Ending = void (*)();

void quick_end() { end_process(7); }
void library_exit() { std::exit(7); }

// In a child: guarded work that writes "done" after `work_ms` (or never), while the main thread ends
// the process with status 7 at once.
Ended end_during_guarded_work(Ending end, int work_ms) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::thread([work_ms, fd = pipe_fds[1]] {
      const common::ExitGuard guard;
      if (work_ms < 0) {
        ::pause();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(work_ms));
      (void)!::write(fd, "done", 4);
    }).detach();
    while (common::wait_for_exit_guards(std::chrono::milliseconds(0))) {
      std::this_thread::yield();  // until the guard is open
    }
    end();
    ::_exit(1);
  }
  ::close(pipe_fds[1]);
  Ended ended;
  char buffer[16];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    ended.written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    ended.status = WEXITSTATUS(status);
  }
  return ended;
}

struct EndingCase {
  const char* label;
  Ending end;
};

class EndProcess : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndProcess, GuardedWorkFinishesBeforeTheProcessEnds) {
  const Ended ended = end_during_guarded_work(GetParam().end, 100);
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.written, "done");
}

TEST_P(EndProcess, GuardedWorkThatNeverEndsDelaysTheEndOnlyBriefly) {
  const Ended ended = end_during_guarded_work(GetParam().end, -1);
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.written, "");
}

INSTANTIATE_TEST_SUITE_P(Endings, EndProcess,
                         ::testing::Values(EndingCase{"quick_end", &quick_end}, EndingCase{"exit", &library_exit}),
                         [](const auto& info) { return std::string(info.param.label); });

// A library's thread that holds standard error's stream, as one whose write waits on an output nobody
// reads does (the sound library's database messages): the quick end goes on without it. A child the end
// waited for would be ended by its own bound instead, with status 3.
TEST(EndProcessTest, AThreadHoldingStandardErrorsStreamDoesNotHoldTheQuickEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(10));
          std::_Exit(3);
        }).detach();
        std::atomic<bool> held = false;
        std::thread([&held] {
          ::flockfile(stderr);
          held = true;
          ::pause();
        }).detach();
        while (!held) {
          std::this_thread::yield();
        }
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace talvoro::framework
