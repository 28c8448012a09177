#include "common/standard_error_queue.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace talvoro::common::log {
namespace {

struct QueuedLine {
  std::string whole;
  std::size_t dropped_before = 0;  // lines dropped between the one before and this one
};

// Never destroyed: the writer thread is detached, and may sit in a write until the process is gone.
struct StandardErrorQueue {
  std::mutex mutex;
  std::condition_variable queued;   // to the writer
  std::condition_variable written;  // to a flush
  std::deque<QueuedLine> lines;
  std::size_t queued_bytes = 0;
  std::size_t dropped = 0;  // since the last line queued
  bool writing = false;
  bool writer_started = false;
  // A child forked from this process (never the program itself, which only starts programs) writes
  // its lines itself, as a thread started in the fork of a threaded process is not safe everywhere
  // (ThreadSanitizer refuses it).
  bool forked_child = false;
};

StandardErrorQueue& standard_error_queue();

// A fork copies the queue but not its writer: the child neither writes its parent's lines again nor
// finds the mutex held by a thread it has not got.
void before_fork() { standard_error_queue().mutex.lock(); }
void after_fork_in_parent() { standard_error_queue().mutex.unlock(); }
void after_fork_in_child() {
  StandardErrorQueue& queue = standard_error_queue();
  queue.lines.clear();
  queue.queued_bytes = 0;
  queue.dropped = 0;
  queue.writing = false;
  queue.writer_started = false;
  queue.forked_child = true;
  queue.mutex.unlock();
}

StandardErrorQueue& standard_error_queue() {
  static StandardErrorQueue* const queue = [] {
    auto* made = new StandardErrorQueue;
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    return made;
  }();
  return *queue;
}

// Waits for room where the output's description has been made non-blocking by another process that
// shares it. A refused write (no reader left, a hung-up terminal) drops the rest of the line.
void write_whole(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return;
    }
    pollfd writable{STDERR_FILENO, POLLOUT, 0};
    (void)::poll(&writable, 1, -1);
  }
}

std::string dropped_line(std::size_t count) {
  return fmt::format("[log] ⚠ {} lines were dropped while standard error took none\n", count);
}

void write_queued_lines(StandardErrorQueue& queue) {
  std::unique_lock lock(queue.mutex);
  while (true) {
    queue.queued.wait(lock, [&] { return !queue.lines.empty() || queue.dropped > 0; });
    std::string report;
    std::string whole;
    if (queue.lines.empty()) {
      report = dropped_line(std::exchange(queue.dropped, 0));
    } else {
      QueuedLine next = std::move(queue.lines.front());
      queue.lines.pop_front();
      queue.queued_bytes -= next.whole.size();
      if (next.dropped_before > 0) {
        report = dropped_line(next.dropped_before);
      }
      whole = std::move(next.whole);
    }
    queue.writing = true;
    lock.unlock();
    write_whole(report);
    write_whole(whole);
    lock.lock();
    queue.writing = false;
    if (queue.lines.empty() && queue.dropped == 0) {
      queue.written.notify_all();
    }
  }
}

// The lines queued before the process's normal end (a return from `main`, `std::exit`) still go out;
// `framework::end_process` flushes them itself.
void flush_at_exit() { flush_within(kFinalFlushLimit); }

// Under the queue's lock; false when no thread can be started.
bool writer_runs(StandardErrorQueue& queue) {
  if (queue.writer_started) {
    return true;
  }
  try {
    std::thread([&queue] {
      set_current_thread_name("log-writer");
      write_queued_lines(queue);
    }).detach();
  } catch (const std::exception&) {
    return false;
  }
  static const bool flush_registered = std::atexit(&flush_at_exit) == 0;
  (void)flush_registered;
  queue.writer_started = true;
  return true;
}

}  // namespace

void queue_for_standard_error(std::string whole) {
  StandardErrorQueue& queue = standard_error_queue();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.forked_child) {
      write_whole(whole);
      return;
    }
    const bool room = queue.lines.empty() || queue.queued_bytes + whole.size() <= kQueuedLineBytes;
    if (!room || !writer_runs(queue)) {
      ++queue.dropped;
      return;
    }
    queue.queued_bytes += whole.size();
    queue.lines.push_back(QueuedLine{std::move(whole), std::exchange(queue.dropped, 0)});
  }
  queue.queued.notify_one();
}

bool flush_within(std::chrono::milliseconds limit) {
  StandardErrorQueue& queue = standard_error_queue();
  std::unique_lock lock(queue.mutex);
  if (!queue.writer_started) {
    return true;  // nothing was queued in this process
  }
  return queue.written.wait_for(lock, limit,
                                [&] { return queue.lines.empty() && queue.dropped == 0 && !queue.writing; });
}

}  // namespace talvoro::common::log
