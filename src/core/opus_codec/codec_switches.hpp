#pragma once

// The streaming codec and Ogg page length switches, from their environment values.

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro::core::opus_codec {

enum class AsrCodecPolicy : std::uint8_t { Opus, Pcm };

// "ASR_STREAM_OPUS_PAGE_MS": 20, 40, 60 or 100 (trimmed, an optional leading '+'); anything else
// and absence give 100.
std::uint64_t resolve_asr_stream_opus_page_ms(std::optional<std::string_view> value);

// "ASR_STREAM_CODEC": absent -> Opus; trimmed and lower-cased "", "0", "no", "pcm", "off", "false" ->
// Pcm; anything else -> Opus.
AsrCodecPolicy resolve_global_asr_codec_policy(std::optional<std::string_view> value);

}  // namespace talvoro::core::opus_codec
