#include "platform/audio_input/library_diagnostics.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <spdlog/spdlog.h>

namespace talvoro::platform::audio_input {
namespace {

void on_alsa_diagnostic(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  spdlog::debug("[alsa] {}:{} {} {} (error {})", file != nullptr ? file : "?", line,
                function != nullptr ? function : "?", text, error);
}

void on_jack_diagnostic(const char* text) { spdlog::debug("[jack] {}", text != nullptr ? text : ""); }

}  // namespace

void route_audio_library_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&on_alsa_diagnostic);
    jack_set_error_function(&on_jack_diagnostic);
    jack_set_info_function(&on_jack_diagnostic);
  });
}

}  // namespace talvoro::platform::audio_input
