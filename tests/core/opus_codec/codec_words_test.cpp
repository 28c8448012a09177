/*
 * Table tests for the functions that turn text into a page length, a choice between PCM and Opus,
 * or an error class. Text that matches nothing known gives the fallback: 100, Opus or "unknown".
 */
#include <gtest/gtest.h>

#include "core/opus_codec/codec_switches.hpp"
#include "core/opus_codec/opus_error_class.hpp"

namespace talvoro::core::opus_codec {
namespace {

// Outer spaces and one plus sign are tolerated, so " 40 " gives 40 and "+60" gives 60. Other
// numbers are not rounded to a neighbour: "80" gives 100, and so does a number too large for 64
// bits.
TEST(ResolveAsrStreamOpusPageMs, TakesOnlyTheFourLengths) {
  const std::vector<std::pair<std::optional<std::string_view>, std::uint64_t>> cases{
      {std::nullopt, 100}, {"20", 20},   {" 40 ", 40}, {"+60", 60},  {"100", 100}, {"80", 100},
      {"0", 100},          {"-20", 100}, {"word", 100}, {"", 100},   {"  ", 100},  {"+", 100},
      {"-", 100},          {"++20", 100}, {"99999999999999999999999", 100}, {"2 0", 100},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(resolve_asr_stream_opus_page_ms(value), expected) << (value ? *value : "<unset>");
  }
}

// Case and outer spaces are ignored, but the whole word must match: " off " and "False" choose
// Pcm, while "pcm16" stays with Opus.
TEST(ResolveGlobalAsrCodecPolicy, OffWordsChoosePcm) {
  const std::vector<std::pair<std::optional<std::string_view>, AsrCodecPolicy>> cases{
      {std::nullopt, AsrCodecPolicy::Opus}, {"PCM", AsrCodecPolicy::Pcm},   {"pcm", AsrCodecPolicy::Pcm},
      {" off ", AsrCodecPolicy::Pcm},       {"0", AsrCodecPolicy::Pcm},     {"", AsrCodecPolicy::Pcm},
      {"no", AsrCodecPolicy::Pcm},          {"False", AsrCodecPolicy::Pcm}, {"opus", AsrCodecPolicy::Opus},
      {"1", AsrCodecPolicy::Opus},          {"yes", AsrCodecPolicy::Opus},  {"pcm16", AsrCodecPolicy::Opus},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(resolve_global_asr_codec_policy(value), expected) << (value ? *value : "<unset>");
  }
}

// The marker decides, not the detail after it, and the shared "opus_" prefix is not enough:
// "opus_preskip_out_of_range" is "unknown".
TEST(ClassifyOpusError, FirstMarkerInClassOrderWins) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"unsupported_sample_rate:48000 expected:16000", "unsupported_sample_rate"},
      {"pcm_i16le_empty", "empty_audio"},
      {"pcm_i16le_odd_byte_len", "invalid_pcm"},
      {"opus_encoder_init:opus_encoder_create failed: -1 (invalid argument)", "encoder_init"},
      {"opus_encode:opus_encode failed: -3 (internal error)", "encode_failed"},
      {"opus_get_lookahead:opus_encoder_ctl(OPUS_GET_LOOKAHEAD) failed: -1", "encode_failed"},
      {"ogg_write_audio:ogg_stream_packetin failed", "container_write_failed"},
      {"ogg_write_head:ogg_stream_init failed", "container_write_failed"},
      {"opus_preskip_out_of_range", "unknown"},
      {"opus_stream_already_finished", "unknown"},
  };
  for (const auto& [text, label] : cases) {
    EXPECT_EQ(classify_opus_error(text), label) << text;
  }
  // The same classification as an enum value instead of a label.
  EXPECT_EQ(classify_opus_error_struct("opus_encoder_init:x"), OpusErrorClass::EncoderInit);
}

}  // namespace
}  // namespace talvoro::core::opus_codec
