#include "common/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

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

void write_all_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // nowhere left to report a failing standard error
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void line(std::string_view text) {
  std::lock_guard lock(sink_mutex());
  if (const Sink& sink = current_sink()) {
    sink(text);
    return;
  }
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole.push_back('\n');
  write_all_to_stderr(whole);
}

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void init_library_logging() {
  if (spdlog::get("talvoro")) {
    return;
  }
  auto logger = spdlog::stderr_logger_mt("talvoro");
  logger->set_pattern("%v");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
}

}  // namespace talvoro::common::log
