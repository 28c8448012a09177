// Both ways the process ends (the quick end and `std::exit`) wait for work under an exit guard (a sound
// system's start holding a lock other processes share), and still end when that work never does; the
// quick end also ends while another thread holds standard error's stream.

#include "framework/application.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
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

// In a child: another thread takes standard error's stream lock and keeps it, as a library's diagnostic
// does while its write waits on an output nobody reads; the main thread then ends the process with 7.
// The status, or -1 when the child had not ended 10 s later (then it is killed).
int end_while_standard_error_is_held() {
  const pid_t child = ::fork();
  if (child == 0) {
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
    ::_exit(1);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndProcessTest, AStandardErrorHeldByAnotherThreadDoesNotHoldTheEnd) {
  EXPECT_EQ(end_while_standard_error_is_held(), 7);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndProcess,
                         ::testing::Values(EndingCase{"quick_end", &quick_end}, EndingCase{"exit", &library_exit}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace talvoro::framework
