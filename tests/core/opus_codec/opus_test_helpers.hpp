#pragma once

#include <cstdint>

#include <opus/opus.h>

namespace talvoro::testing {

// The look-ahead libopus reports for 16 kHz mono speech, asked of the library itself.
inline std::uint16_t library_lookahead() {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(encoder);
  return static_cast<std::uint16_t>(lookahead);
}

}  // namespace talvoro::testing
