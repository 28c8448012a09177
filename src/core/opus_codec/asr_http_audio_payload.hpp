#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::core::opus_codec {

// The audio body of one HTTP recognition upload: an Ogg Opus stream or the PCM as given.
struct AsrHttpAudioPayload {
  std::optional<std::uint64_t> encode_ms{};  // Opus only: encoding time in whole milliseconds
  std::vector<std::uint8_t> bytes{};
  std::string format{};  // "ogg_opus" or "pcm_{rate}_mono"
  std::size_t input_bytes = 0;  // length of the PCM input
  std::uint32_t sample_rate = 0;
  bool is_opus = false;

  bool operator==(const AsrHttpAudioPayload&) const = default;
};

}  // namespace talvoro::core::opus_codec
