// The log's standard error when nobody reads it: no caller waits, the lines past the queue's bound are
// dropped, and once the output takes lines again the kept ones come in order, then a line with the
// number dropped, then what was logged after.

#include "common/standard_error_queue.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/process_status.hpp"

namespace talvoro::common::log {
namespace {

// Twice the queue's bound of lines, each of 100 bytes with its newline.
constexpr int kLinesLogged = static_cast<int>(2 * kQueuedLineBytes / 100);

std::string numbered_line(int number) { return fmt::format("[test] line {:05} {}", number, std::string(82, 'x')); }

// What reaches the pipe's reader, without the filler, until `last` has come.
class PipeReader {
 public:
  PipeReader(int fd, std::string last)
      : thread_([this, fd, last = std::move(last)] {
          std::array<char, 4096> buffer{};
          for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) {
              if (buffer[static_cast<std::size_t>(i)] != testing::kPipeFiller) {
                read_.push_back(buffer[static_cast<std::size_t>(i)]);
              }
            }
            changed_.notify_all();
            if (read_.ends_with(last + "\n")) {
              return;
            }
          }
        }) {}
  void wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return read_.contains(text); });
  }
  std::string all() {
    thread_.join();
    return read_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string read_;
  std::thread thread_;
};

// What is wrong with what the reader got, or nothing.
std::string check_read(const std::string& read) {
  std::vector<std::string> lines;
  std::istringstream stream(read);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  std::size_t kept = 0;
  while (kept < lines.size() && lines[kept] == numbered_line(static_cast<int>(kept))) {
    ++kept;
  }
  if (kept == 0 || kept == static_cast<std::size_t>(kLinesLogged)) {
    return fmt::format("{} of {} lines came before any other", kept, kLinesLogged);
  }
  const std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(kept), lines.end());
  const std::vector<std::string> expected{
      fmt::format("[log] ⚠ {} lines were dropped while standard error took none", kLinesLogged - kept), "[test] after"};
  if (rest != expected) {
    return fmt::format("after {} kept lines came:\n{}", kept, fmt::join(rest, "\n"));
  }
  return {};
}

// True while a thread of this process waits for the output: in its write, or, on an output made
// non-blocking, in its wait for room. Only the log's writer writes or polls in the child below.
bool the_writer_waits_for_the_output() {
  return testing::in_system_call(::getpid(), SYS_write) || testing::in_system_call(::getpid(), SYS_poll) ||
         testing::in_system_call(::getpid(), SYS_ppoll);
}

// Ends the child below with what was wrong, or with "read as logged", on the test's standard error.
[[noreturn]] void end_with(int gtest_stderr, const std::string& wrong) {
  ::dup2(gtest_stderr, STDERR_FILENO);
  std::fputs(wrong.empty() ? "read as logged\n" : (wrong + "\n").c_str(), stderr);
  std::_Exit(wrong.empty() ? 0 : 1);
}

// In a child of its own, whose standard error is a pipe that is full until the child reads it. A log
// that waited for the pipe would never get to the reading: the child's bound ends it with status 3.
// With `non_blocking`, the pipe's writing end is made non-blocking, as another process sharing the
// output may do: a write then finds no room instead of waiting for it, and the lines are owed all the same.
[[noreturn]] void log_into_a_full_pipe(bool non_blocking) {
  const int gtest_stderr = ::dup(STDERR_FILENO);
  std::thread([gtest_stderr] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::dprintf(gtest_stderr, "the log waited for its output\n");
    std::_Exit(3);
  }).detach();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], STDERR_FILENO) < 0) {
    std::_Exit(4);
  }
  ::close(pipe_fds[1]);
  testing::fill_pipe(pipe_fds[0]);
  if (non_blocking && ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK) != 0) {
    std::_Exit(4);
  }
  // The writer takes the first line and waits with it before the rest is logged, however late its
  // thread starts: the queue then holds the same lines in every run.
  line(numbered_line(0));
  if (!testing::eventually([] { return the_writer_waits_for_the_output(); })) {
    end_with(gtest_stderr, "the log's writer never waited for the full output");
  }
  for (int number = 1; number < kLinesLogged; ++number) {
    line(numbered_line(number));
  }
  PipeReader reader(pipe_fds[0], "[test] after");
  // The writer has taken the first kept lines from the queue: it has room for the next.
  reader.wait_for(numbered_line(1));
  line("[test] after");
  end_with(gtest_stderr, check_read(reader.all()));
}

TEST(StandardErrorQueueTest, AFullOutputCostsLinesNotTheCallersAndTheDropIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "non-blocking output" : "blocking output");
    EXPECT_EXIT(log_into_a_full_pipe(non_blocking), ::testing::ExitedWithCode(0), "read as logged");
  }
}

}  // namespace
}  // namespace talvoro::common::log
