/*
 * Turns two optional text settings into codec choices. Input that is not recognised falls back to
 * a default instead of failing.
 */
#include "core/opus_codec/codec_switches.hpp"

#include "common/switch_values.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::opus_codec {

std::uint64_t resolve_asr_stream_opus_page_ms(std::optional<std::string_view> value) {
  constexpr std::uint64_t kDefaultPageMs = 100;
  if (!value) {
    return kDefaultPageMs;
  }
  const auto page_ms = common::parse_unsigned_decimal(common::utf8::trim(*value));
  // Accepts these four lengths only: "40" gives 40, while "50" gives the default of 100.
  if (page_ms && (*page_ms == 20 || *page_ms == 40 || *page_ms == 60 || *page_ms == 100)) {
    return *page_ms;
  }
  return kDefaultPageMs;
}

AsrCodecPolicy resolve_global_asr_codec_policy(std::optional<std::string_view> value) {
  if (!value) {
    return AsrCodecPolicy::Opus;
  }
  const std::string word = common::switch_word(*value);
  // An absent value means Opus, but one that reduces to an empty word means Pcm. Unlisted words
  // give Opus.
  if (word.empty() || word == "0" || word == "no" || word == "pcm" || word == "off" || word == "false") {
    return AsrCodecPolicy::Pcm;
  }
  return AsrCodecPolicy::Opus;
}

}  // namespace talvoro::core::opus_codec
