#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

// What a recognition is asked for, built by the runtime per recording.
struct AsrRequestContext {
  std::string language{};                // empty: none
  std::optional<std::string> purpose{};  // "translation" for translation recordings
  bool multilingual = false;             // stream 16-bit PCM in 40 ms chunks instead of Ogg Opus
  bool provider_scoped = false;          // one reconnect on a failed ready phase, no cross-provider fallback

  // Recognition of a translation's source language. Both flags are set unless the language is exactly
  // "zh" or exactly "en".
  static AsrRequestContext translation(std::string_view source_language);

  bool operator==(const AsrRequestContext&) const = default;
};

}  // namespace talvoro::core
