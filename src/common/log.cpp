/*
 * Feeds the program's own lines and spdlog's records into one standard error queue. `line` hands
 * its text to the sink installed by `set_sink`, if there is one, and then queues nothing; spdlog's
 * records bypass that sink. One mutex guards the installed sink and is released before a line is
 * queued.
 */
#include "common/log.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/standard_error_queue.hpp"

namespace talvoro::common::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

// spdlog's records, formatted with the newline, go out through the same queue as the program's own
// lines; never into a test's sink, as before on standard error.
class QueuedStandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    queue_for_standard_error(std::string(formatted.data(), formatted.size()));
  }
  void flush_() override {}
};

}  // namespace

void line(std::string_view text) {
  {
    // The sink runs under this lock, so no call to the old one is still running once `set_sink`
    // returns; a sink must not call `line` itself.
    std::lock_guard lock(sink_mutex());
    if (const Sink& sink = current_sink()) {
      sink(text);
      return;
    }
  }
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole.push_back('\n');
  queue_for_standard_error(std::move(whole));
}

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void init_library_logging() {
  if (spdlog::get("talvoro")) {
    return;
  }
  auto logger = std::make_shared<spdlog::logger>("talvoro", std::make_shared<QueuedStandardErrorSink>());
  spdlog::initialize_logger(logger);
  logger->set_pattern("%v");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  // Comes after `set_level`, so that SPDLOG_LEVEL overrides the error level.
  spdlog::cfg::load_env_levels();
}

}  // namespace talvoro::common::log
