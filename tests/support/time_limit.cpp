/*
 * Forks children that hand a string back through a pipe, and tells from that pipe and the exit
 * status whether the work finished, hung or crashed. A second pipe, shared by the children, holds
 * them at a read until the parent has stopped forking and closed its write end. The parent then
 * collects them in order against one common deadline. It reads a child's pipe to the end before it
 * waits for the process, as a child with more output than the pipe holds could not exit otherwise.
 */
#include "support/time_limit.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace talvoro::testing {
namespace {

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

// Reads until the child closes its end or the deadline passes; false on the deadline.
bool read_until_closed(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buffer[4096];
  for (;;) {
    // Cut down to whole milliseconds, so 0.7 ms left counts as passed. Leaving at 0 or less also
    // keeps a negative number from `poll`, which would take it as no limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return true;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

ChildRun run_in_child_within(std::chrono::milliseconds limit, const std::function<std::string()>& work) {
  // The vector has one entry even when the pipe or the fork fails, so `front` then gives a run
  // marked Crashed.
  return run_in_children_at_once_within(limit, 1, [&work](int) { return work(); }).front();
}

std::vector<ChildRun> run_in_children_at_once_within(std::chrono::milliseconds limit, int count,
                                                     const std::function<std::string(int child)>& work) {
  // Every child waits until the write end of `start` is closed in all processes, once all are forked.
  int start[2];
  if (::pipe(start) != 0) {
    return std::vector<ChildRun>(static_cast<std::size_t>(count));
  }
  struct Child {
    pid_t pid = -1;
    int output = -1;
  };
  std::vector<Child> children;
  for (int number = 0; number < count; ++number) {
    int fds[2];
    if (::pipe(fds) != 0) {
      // Children forked so far still run; the numbers that got none keep the default outcome,
      // Crashed.
      break;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      break;
    }
    if (child == 0) {
      ::close(fds[0]);
      ::close(start[1]);
      // The child has just dropped its own copy of the write end; had it kept that, this read
      // would never see the end.
      char byte = 0;
      while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
      }
      write_all(fds[1], work(number));
      ::close(fds[1]);
      ::_exit(0);  // no exit handlers: they belong to the test run
    }
    ::close(fds[1]);
    // The parent's write end is closed before the next fork. A later child would otherwise inherit
    // it, and this pipe would not end until that child was gone too.
    children.push_back({child, fds[0]});
  }
  ::close(start[1]);
  ::close(start[0]);

  // Shared by the children: with a limit of 2 s and three that hang, the call takes about 2 s, not
  // 6.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<ChildRun> runs(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < children.size(); ++i) {
    ChildRun& run = runs[i];
    const bool closed = read_until_closed(children[i].output, deadline, run.result);
    ::close(children[i].output);
    if (!closed) {
      ::kill(children[i].pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested first, since a child killed at the deadline would look like a crash by its status.
    if (!closed) {
      run.outcome = ChildRun::Outcome::TimedOut;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      run.outcome = ChildRun::Outcome::Finished;
    } else {
      run.outcome = ChildRun::Outcome::Crashed;
    }
    if (run.outcome != ChildRun::Outcome::Finished) {
      run.result.clear();
    }
  }
  return runs;
}

std::string describe(ChildRun::Outcome outcome) {
  switch (outcome) {
    case ChildRun::Outcome::Finished:
      return "finished";
    case ChildRun::Outcome::TimedOut:
      return "timed out";
    case ChildRun::Outcome::Crashed:
      return "crashed";
  }
  return "crashed";
}

}  // namespace talvoro::testing
