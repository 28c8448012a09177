/*
 * Runs one recording's conditioning as a coroutine between two channels. Each received frame goes
 * into the assembler, and the full chunks it yields are sent before the next frame is awaited.
 * When the input ends, the remainder is finished, the statistics are stored and the closing chunk
 * is sent, in that order. If the consumer goes away earlier, the task stops without those steps.
 */
#include "core/audio_preprocessor/audio_preprocessor.hpp"

#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/spawn.hpp"
#include "common/log.hpp"
#include "core/audio_preprocessor/chunk_assembler.hpp"
#include "core/audio_preprocessor/preprocessor_switches.hpp"

namespace talvoro::core {

namespace {

namespace log = common::log;

// Everything the coroutine needs, passed by value so that it lives in the coroutine's frame after
// the spawning call has returned.
struct PreprocessorJob {
  AudioFrameReceiver frames;
  common::ChannelSender<PreprocessedChunk> chunks;
  std::uint32_t input_rate;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames;
  std::shared_ptr<CaptureMarkers> markers;
  std::uint64_t chunk_ms;
  common::EnvLookup env;
};

boost::asio::awaitable<void> run_preprocessor(PreprocessorJob job) {
  ChunkAssembler assembler(ChunkAssembler::Options{
      .input_rate = job.input_rate,
      .chunk_ms = job.chunk_ms,
      .lead_pad_ms = lead_silence_pad_ms(job.env),
      .lowpass = resample_lowpass_enabled_from_env(job.env("ASR_RESAMPLE_LOWPASS")),
      .agc = AudioDspState::is_agc_on_by_env(job.env),
  });
  if (assembler.lowpass_active()) {
    log::write("[audio-preprocessor] resample lowpass ON: {}Hz → {}Hz, cutoff={}Hz", job.input_rate,
               kPreprocessedRate, static_cast<int>(kStreamingLowpassCutoffHz));
  }

  std::uint64_t chunks_sent = 0;
  while (auto frame = co_await job.frames.receive()) {
    if (frame->empty()) {
      continue;
    }
    if (job.markers) {
      job.markers->mark_once(job.markers->capture_to_preprocessor_in_ms);
    }
    assembler.push_frame(*frame);
    // One frame can complete no chunk or several. With a 400 ms lead pad and 100 ms chunks, the
    // first non-empty frame releases the four queued silent chunks along with any audio chunk it
    // fills.
    while (auto pcm = assembler.next_chunk()) {
      if (job.markers) {
        // Marked before the send, so time spent waiting in the send is not counted; with a lead
        // pad, the chunk marked here is silence.
        job.markers->mark_once(job.markers->capture_to_preprocessor_chunk_ms);
      }
      // Named before the await: g++ 12 destroys a temporary inside a co_await expression twice.
      PreprocessedChunk chunk{std::move(*pcm), false};
      const auto sent = co_await job.chunks.send(std::move(chunk));
      if (!sent) {
        // Leaving here skips the statistics and the closing log, so the conditioning fields of the
        // markers keep their earlier values.
        co_return;  // the consumer is gone
      }
      ++chunks_sent;
    }
  }

  const std::uint64_t tail_ms = tail_silence_pad_ms(job.env);
  // `finish` conditions the remaining samples and so changes the statistics; it has to run before
  // they are stored.
  PreprocessedChunk last{assembler.finish(tail_ms), true};
  // Read now because the send moves the chunk away. Tail silence counts as content; with a zero
  // pad and nothing buffered the chunk is empty, yet it is still sent to carry `is_last`.
  const bool last_carries_audio = !last.pcm.empty();
  // Stored before the last chunk leaves, so the consumer reads them complete once it sees the end.
  if (job.markers) {
    assembler.store_statistics(*job.markers);
  }
  (void)co_await job.chunks.send(std::move(last));
  if (last_carries_audio) {
    ++chunks_sent;
  }

  const std::uint64_t dropped = job.dropped_frames ? job.dropped_frames->load() : 0;
  if (dropped != 0) {
    log::write("[audio-preprocessor] 完成: {} chunks, 丢帧 {} 次", chunks_sent, dropped);
  }
  const AudioDspState& dsp = assembler.dsp();
  log::write(
      "[audio-preprocessor] pipeline 结束: {} chunks 已发送 tail_pad_ms={} [audio-dsp] agc_enabled={} pre_rms={:.4f} "
      "post_rms={:.4f} avg_gain={:.3f} noise_est={:.4f}",
      chunks_sent, tail_ms, dsp.agc, dsp.pre_rms(), dsp.post_rms(), dsp.average_gain(), dsp.noise);
}

}  // namespace

common::ChannelReceiver<PreprocessedChunk> spawn_audio_preprocessor_with_chunk_ms(
    const boost::asio::any_io_executor& executor, AudioFrameReceiver frames, std::uint32_t input_rate,
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames, std::shared_ptr<CaptureMarkers> markers,
    std::uint64_t chunk_ms, common::EnvLookup env) {
  auto channel = common::make_channel<PreprocessedChunk>(kPreprocessedChunkQueueCapacity);
  (void)common::spawn_task(executor,
                           run_preprocessor(PreprocessorJob{std::move(frames), std::move(channel.sender), input_rate,
                                                            std::move(dropped_frames), std::move(markers), chunk_ms,
                                                            std::move(env)}));
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(channel.receiver);
}

}  // namespace talvoro::core
