/*
 * Runs a context factory on a pthread, because std::thread offers no way to choose the stack size.
 * The caller blocks in the join, so the Job on its stack outlives the thread that fills it in. A
 * thread that could not be made and a factory that failed come back as different kinds of failure.
 */
#include "main/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "common/thread_name.hpp"

namespace talvoro::main {
namespace {

struct Job {
  const ContextFactory* factory;
  std::optional<std::expected<framework::Context, std::string>> result;
};

// An exception leaving a thread's start function would end the process, so it is turned into the
// job's error text.
void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  common::set_current_thread_name("talvoro-context");
  try {
    job->result = (*job->factory)();
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

}  // namespace

std::expected<framework::Context, ContextThreadFailure> build_context_on_thread(const ContextFactory& factory) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  Job job{&factory, std::nullopt};
  pthread_t thread{};
  if (status == 0) {
    status = pthread_create(&thread, &attributes, &run_job, &job);
  }
  pthread_attr_destroy(&attributes);
  // The pthread calls return their error number instead of setting errno.
  if (status != 0) {
    return std::unexpected(ContextThreadFailure{ContextThreadFailure::Kind::ThreadNotCreated, std::strerror(status)});
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    return std::unexpected(ContextThreadFailure{ContextThreadFailure::Kind::CreationFailed,
                                                job.result ? job.result->error() : std::string("no result")});
  }
  return std::move(**job.result);
}

}  // namespace talvoro::main
