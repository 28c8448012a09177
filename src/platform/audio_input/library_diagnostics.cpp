#include "platform/audio_input/library_diagnostics.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/audio_input/shared_object.hpp"

namespace talvoro::platform::audio_input {
namespace {

// The libraries call these from their own threads, and a device prewarm can still be inside them when
// the process exits and the logging registry is destroyed. The logger in use when they were routed is
// held by a handle that is never destroyed, so a late call still has a live logger to write to.
spdlog::logger& diagnostics_logger() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(spdlog::default_logger());
  return **logger;
}

void on_alsa_diagnostic(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  diagnostics_logger().debug("[alsa] {}:{} {} {} (error {})", file != nullptr ? file : "?", line,
                function != nullptr ? function : "?", text, error);
}

void on_jack_diagnostic(const char* text) {
  diagnostics_logger().debug("[jack] {}", text != nullptr ? text : "");
}

// The libraries PortAudio loads, opened by the names its build links (the same objects, already in
// memory once PortAudio is); one that is not there has no diagnostics to route.
void install_hooks() {
  if (const auto alsa = SharedObject::open("libasound.so.2")) {
    decltype(&snd_lib_error_set_handler) set_handler = nullptr;
    if (alsa->bind("snd_lib_error_set_handler", set_handler)) {
      set_handler(&on_alsa_diagnostic);
    }
  }
  if (const auto jack = SharedObject::open("libjack.so.0")) {
    decltype(&jack_set_error_function) set_error = nullptr;
    decltype(&jack_set_info_function) set_info = nullptr;
    if (all_bound({jack->bind("jack_set_error_function", set_error), jack->bind("jack_set_info_function", set_info)})) {
      set_error(&on_jack_diagnostic);
      set_info(&on_jack_diagnostic);
    }
  }
}

}  // namespace

void route_audio_library_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    diagnostics_logger();
    install_hooks();
  });
}

}  // namespace talvoro::platform::audio_input
