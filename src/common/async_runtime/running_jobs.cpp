#include "common/async_runtime/running_jobs.hpp"

namespace talvoro::common {
namespace {

// The pool whose job this thread is inside, if any.
thread_local const RunningJobs* pool_job_of_this_thread = nullptr;

}  // namespace

RunningJobs::Inside::Inside(RunningJobs& jobs) : jobs_(jobs), outer_(pool_job_of_this_thread) {
  if (outer_ == &jobs) {
    admitted_ = true;  // the outer job keeps the count open
    return;
  }
  jobs.threads_arriving_.fetch_add(1);
  if (jobs.before_entering_) {
    jobs.before_entering_();
  }
  std::lock_guard lock(jobs.mutex_);
  jobs.threads_arriving_.fetch_sub(1);
  if (jobs.closed_) {
    ++jobs.jobs_dropped_;
    return;
  }
  ++jobs.threads_inside_;
  admitted_ = true;
  counted_ = true;
  pool_job_of_this_thread = &jobs;
}

RunningJobs::Inside::~Inside() {
  if (!counted_) {
    return;
  }
  pool_job_of_this_thread = outer_;
  std::lock_guard lock(jobs_.mutex_);
  --jobs_.threads_inside_;
}

std::size_t RunningJobs::close_unless_running() {
  std::lock_guard lock(mutex_);
  if (threads_inside_ == 0) {
    closed_ = true;
  }
  return threads_inside_;
}

RunningJobs::Dropped RunningJobs::dropped() {
  std::lock_guard lock(mutex_);
  if (!closed_) {
    return {};
  }
  // A thread counted as arriving leaves that count under this lock, as it drops its job.
  return {.gone = jobs_dropped_, .on_their_way = threads_arriving_.load()};
}

}  // namespace talvoro::common
