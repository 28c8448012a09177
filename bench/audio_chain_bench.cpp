// The whole audio road of a recording (preprocessor task with resampling, conditioning and chunking,
// then the streaming Ogg Opus encoder) on 60 s of speech-like audio at 48 kHz, against bare libopus
// encoding the same audio already at 16 kHz with the same settings. Both report their real-time factor
// (processing time / audio time); the chain should stay within 1.15x of bare libopus.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/environment.hpp"
#include "core/audio_preprocessor/audio_preprocessor.hpp"
#include "core/audio_preprocessor/resample.hpp"
#include "core/opus_codec/ogg_opus_stream_encoder.hpp"
#include "platform/audio_input/generated_signal.hpp"

namespace {

using namespace talvoro;

constexpr std::uint32_t kCaptureRate = 48000;
constexpr double kAudioSeconds = 60.0;
// The signal must be a whole number of these frames, because the loop that cuts it takes a full
// 480 samples each time. At 48,000 Hz for 60 s that is 2,880,000 samples, or exactly 6,000 frames;
// a remainder would make the last copy read past the end.
constexpr std::size_t kFrameSamples = 480;  // 10 ms device buffers

// Made once, on the first call. Both benchmarks fetch their audio before the measuring loop, so
// generating it is not timed.
const std::vector<float>& speech_48k() {
  static const auto audio = platform::audio_input::generate_signal(
      platform::audio_input::GeneratedSignalKind::SpeechLike, kCaptureRate,
      static_cast<std::size_t>(kAudioSeconds * kCaptureRate));
  return audio;
}

// Derived from the 48 kHz signal, so both benchmarks encode the same speech. The resampler's
// floats pass through the byte format and back, since `opus_encode` takes 16-bit samples.
const std::vector<std::int16_t>& speech_16k() {
  static const auto samples = [] {
    const auto resampled = core::resample_linear_to_target(speech_48k(), kCaptureRate, 16000);
    const auto bytes = core::f32_to_i16le(resampled);
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The low byte comes first: 0xFE and 0xFF join to 0xFFFE, which the signed cast turns into
      // -2.
      out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return out;
  }();
  return samples;
}

// `kIsRate` divides the audio seconds by the measured time and `kInvert` turns the result over.
// Ten rounds taking 3 s give 600 / 3 = 200, reported as 0.005; lower is faster.
void report_realtime_factor(benchmark::State& state) {
  state.counters["realtime_factor"] =
      benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Answers every name with nothing, so the chain's settings do not depend on the machine's
// variables looked up through it.
std::optional<std::string> no_variable(std::string_view) { return std::nullopt; }

void BM_AudioChain60sSpeech48k(benchmark::State& state) {
  const auto& audio = speech_48k();
  std::size_t ogg_bytes = 0;
  for (auto _ : state) {
    // Copying 60 s of samples into frames is preparation and stays out of the measured time.
    state.PauseTiming();
    // Room for 6,001 frames when 6,000 are sent, so no send meets a full channel although nothing
    // reads yet. The sender is then moved into a local that dies at once, leaving the channel
    // without one before the run starts.
    auto frames = common::make_channel<core::AudioFrame>(audio.size() / kFrameSamples + 1);
    for (std::size_t at = 0; at < audio.size(); at += kFrameSamples) {
      (void)frames.sender.try_send(core::AudioFrame(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                    audio.begin() + static_cast<std::ptrdiff_t>(at + kFrameSamples)));
    }
    { auto done = std::move(frames.sender); }
    boost::asio::io_context io;
    state.ResumeTiming();

    auto chunks = core::spawn_audio_preprocessor_with_chunk_ms(io.get_executor(), std::move(frames.receiver),
                                                               kCaptureRate, nullptr, nullptr, 100, &no_variable);
    auto encoder = core::opus_codec::OggOpusStreamEncoder::create(100);
    // The closure needs its name: the coroutine reads the captured references through it after the
    // first suspension, so it must live until `io.run()` returns. A temporary would be gone by
    // then.
    auto encode = [&]() -> boost::asio::awaitable<void> {
      while (auto chunk = co_await chunks.receive()) {
        auto bytes = encoder->feed_pcm_i16le(chunk->pcm);
        ogg_bytes += bytes ? bytes->size() : 0;
        // The last chunk also flushes what the encoder still holds, so the closing bytes are part
        // of the measured work.
        if (chunk->is_last) {
          auto rest = encoder->finish();
          ogg_bytes += rest ? rest->size() : 0;
        }
      }
    };
    boost::asio::co_spawn(io, encode(), boost::asio::detached);
    // Drives the coroutines on this thread and returns when the context has no work left.
    io.run();
  }
  benchmark::DoNotOptimize(ogg_bytes);
  report_realtime_factor(state);
}
BENCHMARK(BM_AudioChain60sSpeech48k)->Unit(benchmark::kMillisecond);

void BM_BareLibopus60sSpeech16k(benchmark::State& state) {
  const auto& audio = speech_16k();
  std::vector<unsigned char> packet(4000);
  std::size_t packet_bytes = 0;
  for (auto _ : state) {
    // Creating and destroying the encoder is timed here because the chain also makes a new one
    // each round.
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_FORCE_CHANNELS(1));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
    opus_encoder_ctl(encoder, OPUS_SET_LSB_DEPTH(16));
    // 320 samples are 20 ms at 16 kHz, a frame length Opus accepts; 960,000 samples make 3,000
    // packets. A shorter tail would be left out.
    for (std::size_t at = 0; at + 320 <= audio.size(); at += 320) {
      const int written = opus_encode(encoder, audio.data() + at, 320, packet.data(), 4000);
      // Errors come back as negative numbers, which would become huge sizes if cast unchecked.
      packet_bytes += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    opus_encoder_destroy(encoder);
  }
  benchmark::DoNotOptimize(packet_bytes);
  report_realtime_factor(state);
}
BENCHMARK(BM_BareLibopus60sSpeech16k)->Unit(benchmark::kMillisecond);

}  // namespace
