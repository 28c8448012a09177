/*
 * Turns a complete PCM recording into an upload payload, either as one Ogg Opus stream built in
 * memory or as an unchanged copy. The Opus path checks its input, then hands it to a helper that
 * starts the encoder and page writer, pushes 20 ms frames through both and takes the finished
 * bytes at the end. Failures travel as text up to the public function, which reduces them to an
 * error class by searching for markers, so the wording of each text is part of the logic.
 */
#include "core/opus_codec/ogg_opus_one_shot.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/opus_codec/ogg_opus_stream_start.hpp"

namespace talvoro::core::opus_codec {

namespace {

std::expected<OggBytes, std::string> encode_whole(std::span<const std::uint8_t> pcm_bytes) {
  auto start = start_ogg_opus_stream(kOneShotBitrate);
  if (!start) {
    return std::unexpected(std::move(start.error()));
  }
  // The audio is the virtual sequence of `lookahead` zeros followed by the input samples.
  const std::size_t lookahead = start->lookahead;
  // Rounding up to whole frames: with a look-ahead of 104 and 1000 input bytes, total is 104 + 500
  // = 604 and frames is 923 / 320 = 2.
  const std::size_t total = lookahead + pcm_bytes.size() / 2;
  const std::size_t frames = (total + kOpusFrameSamples - 1) / kOpusFrameSamples;
  auto sample_at = [&pcm_bytes, lookahead](std::size_t position) -> std::int16_t {
    if (position < lookahead) {
      return 0;
    }
    const std::size_t byte = 2 * (position - lookahead);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm_bytes[byte] | (pcm_bytes[byte + 1] << 8)));
  };

  std::array<std::int16_t, kOpusFrameSamples> frame{};
  OpusPacketBuffer packet_buffer{};
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t begin = i * kOpusFrameSamples;
    const std::size_t end = std::min(total, begin + kOpusFrameSamples);
    // The last frame may be only partly filled; without this reset its tail would repeat samples
    // of the frame before.
    frame.fill(0);
    for (std::size_t position = begin; position < end; ++position) {
      frame[position - begin] = sample_at(position);
    }
    auto packet = encode_frame(*start->encoder, frame, packet_buffer);
    if (!packet) {
      return std::unexpected("opus_encode:" + packet.error());
    }
    const PacketEnd packet_end = i + 1 == frames ? PacketEnd::Stream : PacketEnd::None;
    // `end` stops at `total`, so the zero padding of the last frame stays out of the granule: 604
    // samples give 1812, not 1920, which tells a decoder where to cut.
    if (auto written = start->writer.write_packet(*packet, 3 * static_cast<std::uint64_t>(end), packet_end);
        !written) {
      return std::unexpected("ogg_write_audio:" + written.error());
    }
  }
  return start->writer.take_bytes();
}

}  // namespace

std::expected<AsrHttpAudioPayload, OpusErrorClass> try_encode_ogg_opus_strict(std::span<const std::uint8_t> pcm_bytes,
                                                                              std::uint32_t sample_rate) {
  const auto fail = [](const std::string& text) { return std::unexpected(classify_opus_error_struct(text)); };
  if (sample_rate != static_cast<std::uint32_t>(kOpusSampleRate)) {
    return fail(fmt::format("unsupported_sample_rate:{} expected:{}", sample_rate, kOpusSampleRate));
  }
  if (pcm_bytes.empty()) {
    return fail("pcm_i16le_empty");
  }
  // An even length keeps the read of `byte + 1` in encode_whole inside the span.
  if (pcm_bytes.size() % 2 != 0) {
    return fail("pcm_i16le_odd_byte_len");
  }
  // The measured time includes setting up the encoder and writing the headers, not just the
  // frames.
  const auto started = std::chrono::steady_clock::now();
  auto bytes = encode_whole(pcm_bytes);
  if (!bytes) {
    return fail(bytes.error());
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return AsrHttpAudioPayload{
      .encode_ms = static_cast<std::uint64_t>(elapsed.count()),
      .bytes = std::move(*bytes),
      .format = "ogg_opus",
      .input_bytes = pcm_bytes.size(),
      .sample_rate = static_cast<std::uint32_t>(kOpusSampleRate),
      .is_opus = true,
  };
}

AsrHttpAudioPayload build_pcm_http_payload(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate) {
  return AsrHttpAudioPayload{
      .encode_ms = std::nullopt,
      .bytes = std::vector<std::uint8_t>(pcm_bytes.begin(), pcm_bytes.end()),
      .format = fmt::format("pcm_{}_mono", sample_rate),
      .input_bytes = pcm_bytes.size(),
      .sample_rate = sample_rate,
      .is_opus = false,
  };
}

}  // namespace talvoro::core::opus_codec
