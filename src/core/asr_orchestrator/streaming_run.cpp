// The streaming run: connect (or take over the early connection), wait for ready, stream the
// preprocessed chunks, finish, wait for the final, and fall back to one upload when any of it fails.

#include <fmt/format.h>

#include <deque>
#include <variant>

#include "common/async_runtime/receive_within.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/asr_orchestrator/asr_error_codes.hpp"
#include "core/asr_orchestrator/streaming_fallback.hpp"
#include "core/asr_orchestrator/streaming_preconnect.hpp"
#include "core/asr_orchestrator/streaming_recognition.hpp"
#include "core/asr_orchestrator/streaming_stats.hpp"
#include "core/asr_orchestrator/empty_final_voice_check.hpp"
#include "core/asr_stream_client/asr_stream_protocol.hpp"
#include "core/audio_preprocessor/audio_preprocessor.hpp"
#include "core/opus_codec/opus_error_class.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace log = common::log;
namespace event = asr_stream_event;

namespace {

using Instant = std::chrono::steady_clock::time_point;

// What waiting for the session's next event brought.
using EventsEnded = common::ChannelEnded;
using WaitTimedOut = common::ReceiveTimedOut;
using EventWait = common::TimedReceive<AsrStreamEvent>;

// Streaming was given up; the recording goes to the fallback once it is complete.
struct FallBack {};
using Outcome = std::variant<AsrResult, FallBack>;

// `Finished` means the finish message was handed over, `InputEnded` that the chunk channel closed
// without a last chunk. After both the run waits for a final text; `Broken` alone leads to the
// fallback.
enum class StreamEnd { Finished, InputEnded, Broken };

// Carries just the length of the service's message, so its wording stays out of the error text: a
// message of 42 bytes gives "message_len=42".
std::string unrecoverable_error_text(std::string_view label, std::string_view message) {
  return fmt::format("[asr-stream] unrecoverable error [{}] message_len={}", label, message.size());
}

// An ended channel and a timeout both read as "none", since neither brought an event.
std::string_view event_name(const EventWait& wait) {
  if (std::holds_alternative<EventsEnded>(wait) || std::holds_alternative<WaitTimedOut>(wait)) {
    return "none";
  }
  const auto& received = std::get<AsrStreamEvent>(wait);
  if (std::holds_alternative<event::Partial>(received)) {
    return "partial";
  }
  if (std::holds_alternative<event::Final>(received)) {
    return "final";
  }
  if (std::holds_alternative<event::Disconnected>(received)) {
    return "disconnected";
  }
  return std::holds_alternative<event::Ready>(received) ? "ready" : "error";
}

// The pointer leads into `wait` and is valid only while that object lives unchanged. Null covers
// timeouts, ended channels and other events.
const event::Error* error_of(const EventWait& wait) {
  const auto* received = std::get_if<AsrStreamEvent>(&wait);
  return received ? std::get_if<event::Error>(received) : nullptr;
}

const event::Ready* ready_of(const EventWait& wait) {
  const auto* received = std::get_if<AsrStreamEvent>(&wait);
  return received ? std::get_if<event::Ready>(received) : nullptr;
}

// One recording's run, used once because it moves the frames and later the buffer out of itself.
// `run()` fixes the order: `start()` prepares codec and chunks, `recognize()` talks to the
// service, `settle()` turns the outcome into a result, and `finish_statistics()` reports it.
// `stats_` is filled along the way by every step.
class StreamingRun {
 public:
  StreamingRun(std::shared_ptr<const StreamingRecognitionParts> parts, StreamingTranscriptionRequest request)
      : parts_(std::move(parts)), request_(std::move(request)) {}

  asio::awaitable<AsrResult> run() {
    start();
    Outcome outcome = co_await recognize();
    // Settling precedes the statistics, because the fallback upload still writes its path and
    // error code into `stats_`.
    AsrResult result = co_await settle(std::move(outcome));
    finish_statistics();
    co_return result;
  }

 private:
  const StreamingRecognitionParts& parts() const { return *parts_; }

  std::uint64_t ms_since(Instant from) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(parts().clock->steady_now() - from);
    return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  }

  void start() {
    // Follows the configured policy alone. A multilingual run, or one whose encoder could not be
    // created, streams PCM and yet leaves this false for the fallback upload.
    force_pcm_ = streaming_codec_policy(parts().env) == opus_codec::AsrCodecPolicy::Pcm;
    const std::string ws_url = asr_stream_url(request_.base_url);
    log::write("[asr-stream] 启动流式转录: ws={}, trace_id={}", sanitized_address(ws_url), request_.trace_id);

    chunk_ms_ = streaming_chunk_ms(request_.context);
    // Started before any connecting. The chunks are taken from this channel once the session is
    // ready, or by `collect_rest()` when streaming is given up.
    chunks_.emplace(spawn_audio_preprocessor_with_chunk_ms(parts().executor, std::move(request_.frames),
                                                           request_.capture_rate, request_.dropped_frames,
                                                           request_.markers, chunk_ms_, parts().env));
    stats_.preprocessor_source_sr = request_.capture_rate;

    take_codec();
    stats_.primary_path = encoder_ ? "opus_streaming" : "pcm_streaming";
    if (encoder_) {
      log::write("[asr-stream] audio codec=ogg_opus page_ms={}", page_ms_);
    } else {
      log::line("[asr-stream] audio codec=pcm_s16le page_ms=0");
    }
    // Built after `take_codec()`, so the Opus flag matches the encoder in use. The arguments are
    // kept, because a reconnect needs them again.
    connect_args_ = StreamConnectArgs{ws_url,
                                      request_.trace_id,
                                      request_.hotwords,
                                      chunk_ms_,
                                      request_.context.language,
                                      request_.context.purpose,
                                      encoder_.has_value()};
  }

  // An early connection has already announced its codec to the service, so its encoder and page
  // length are taken over instead of being settled anew. The preconnect object itself stays in
  // `request_`, where `connect()` joins it.
  void take_codec() {
    auto* ours = dynamic_cast<ServiceStreamingPreconnect*>(request_.preconnect.get());
    if (ours) {
      encoder_ = std::move(ours->encoder);
      page_ms_ = ours->page_ms;
      started_at_ = ours->started_at;
      return;
    }
    if (request_.preconnect) {
      // Not ours to join: it closes what it opened, and this run connects by itself.
      request_.preconnect->abort();
      request_.preconnect.reset();
    }
    StreamingCodec codec =
        prepare_streaming_codec(parts().env, streaming_codec_policy(parts().env), request_.context.multilingual);
    encoder_ = std::move(codec.encoder);
    page_ms_ = codec.page_ms;
    started_at_ = parts().clock->steady_now();
  }

  // Passes a copy of `connect_args_`, which leaves the originals intact for a further connect.
  asio::awaitable<StreamConnectResult> own_connect() const { co_return co_await parts().connect(connect_args_); }

  asio::awaitable<void> pause_before_reconnect() const { co_await parts().timers->sleep_for(parts().timings.reconnect_delay); }

  // Each step runs only if the one before it succeeded. A step that fails has already noted its
  // reason in `stats_`, so `FallBack` needs no content.
  asio::awaitable<Outcome> recognize() {
    if (!co_await connect()) {
      co_return FallBack{};
    }
    if (auto ended = co_await await_ready()) {
      co_return std::move(*ended);
    }
    if (co_await stream_audio() == StreamEnd::Broken) {
      co_return FallBack{};
    }
    co_return co_await await_final();
  }

  // A result, be it text or error, is returned as it stands and uploads nothing. Only `FallBack`
  // goes on to the upload.
  asio::awaitable<AsrResult> settle(Outcome outcome) {
    if (auto* ended = std::get_if<AsrResult>(&outcome)) {
      connection_.reset();
      co_return std::move(*ended);
    }
    // The session is of no more use: dropping it tells the service to stop.
    connection_.reset();
    // The upload needs the whole recording, so the remaining chunks are awaited first. If the
    // input has already ended, this returns at once.
    co_await collect_rest();
    // The buffer is moved away, but the trace id is copied, because the statistics lines still use
    // it.
    co_return co_await run_request_scoped_streaming_fallback(
        parts().uploader, stats_, request_.context.provider_scoped, std::move(buffer_), request_.base_url,
        request_.trace_id, request_.hotwords, request_.context.language, force_pcm_);
  }

  // Step: connect, with one reconnect.
  asio::awaitable<bool> connect() {
    // The measured wait includes a reconnect and its pause, but not the time before the run. If
    // the early connect began 800 ms before this point and the connection stands 150 ms after it,
    // the log shows wait_ms=150 and since_preconnect_ms=950.
    const Instant connect_start = parts().clock->steady_now();
    StreamConnectResult connected = std::unexpected(std::string());
    if (auto* ours = dynamic_cast<ServiceStreamingPreconnect*>(request_.preconnect.get())) {
      connected = co_await ours->join();
    } else {
      connected = co_await own_connect();
    }
    // The second try always opens a connection of its own, since the early connect can be joined
    // only once.
    if (!connected) {
      log::write("[asr-stream] connect failed (error_len={}); reconnect once before batch trace={}",
                 connected.error().size(), request_.trace_id);
      co_await pause_before_reconnect();
      connected = co_await own_connect();
      if (connected) {
        log::write("[asr-stream] reconnect ok trace={}", request_.trace_id);
      }
    }
    if (!connected) {
      stats_.fallback_to_batch = true;
      stats_.fallback_reason = "connect_fail";
      log::write("[asr-stream] WS connect failed: error_len={}, fallback", connected.error().size());
      co_return false;
    }
    stats_.ws_connect_ms = ms_since(connect_start);
    log::write("[asr-stream] connect ok wait_ms={} since_preconnect_ms={} trace={}", *stats_.ws_connect_ms,
               ms_since(started_at_), request_.trace_id);
    // The zero point for the first audio chunk, first partial and final times. It stays the same
    // if `await_ready()` later replaces the connection.
    connect_ok_ = parts().clock->steady_now();
    connection_.emplace(std::move(*connected));
    // Provider-scoped requests are refused the upload fallback, so they get one more connection if
    // the first does not become ready.
    provider_retry_armed_ = request_.context.provider_scoped;
    co_return true;
  }

  // The session's next event, the end of its events, or none within `limit`.
  asio::awaitable<EventWait> next_event_within(std::chrono::milliseconds limit) {
    co_return co_await common::receive_within(connection_->events, *parts().timers, limit);
  }

  // Step: the first event. None: streaming may begin; otherwise how the run goes on.
  asio::awaitable<std::optional<Outcome>> await_ready() {
    const auto limit = parts().timings.ready_timeout;
    EventWait first = co_await next_event_within(limit);
    const auto* error = error_of(first);
    // A ready event or a hard error decides the matter. A timeout, an ended channel, a soft error
    // or an unexpected event may still be retried.
    const bool settled = ready_of(first) != nullptr || (error && AsrOrchestrator::is_hard_error(error->code));
    if (!settled && provider_retry_armed_) {
      // Disarmed before the retry, so the call to `await_ready()` below can recurse only once.
      provider_retry_armed_ = false;
      log::write("[asr-stream] provider-scoped ready failed; reconnect same provider once trace={}", request_.trace_id);
      co_await pause_before_reconnect();
      // The old connection is kept until the new one stands. If this connect fails, the code below
      // still judges the run by the first session's event.
      auto again = co_await own_connect();
      if (again) {
        connection_.reset();  // the old session sends its cancel and ends
        connection_.emplace(std::move(*again));
        co_return co_await await_ready();
      }
      log::write("[asr-stream] provider-scoped ready reconnect failed error_len={}", again.error().size());
    }

    if (const auto* ready = ready_of(first)) {
      log::write("[asr-stream] ready, request_id={}", ready->request_id);
      co_return std::nullopt;
    }
    if (std::holds_alternative<WaitTimedOut>(first)) {
      stats_.fallback_to_batch = true;
      stats_.fallback_reason = "ready_timeout";
      log::write("[asr-stream] ready timeout ({}ms), fallback", limit.count());
      co_return FallBack{};
    }
    if (error) {
      const std::string label = safe_stream_error_code_label(error->code);
      stats_.upstream_error_code = label;
      if (AsrOrchestrator::is_hard_error(error->code)) {
        // `fallback_to_batch` stays untouched here: a hard error ends the run without an upload,
        // although a reason is recorded.
        stats_.fallback_reason = "ready_hard_error";
        stats_.final_path = "failed";
        co_return AsrResult(std::unexpected(unrecoverable_error_text(label, error->message)));
      }
      stats_.fallback_to_batch = true;
      stats_.fallback_reason = "ready_error";
      log::write("[asr-stream] start error [{}]: message_len={}, fallback", label, error->message.size());
      co_return FallBack{};
    }
    // What remains is an ended event channel, logged as "none", or a partial, final or
    // disconnected event ahead of ready.
    stats_.fallback_to_batch = true;
    stats_.fallback_reason = "ready_unexpected_event";
    log::write("[asr-stream] unexpected first event: {}, fallback", event_name(first));
    co_return FallBack{};
  }

  void on_partial(const event::Partial& partial) {
    ++stats_.partial_count;
    if (!stats_.first_partial_ms) {
      stats_.first_partial_ms = ms_since(connect_ok_);
    }
    // A blank partial is skipped, so it cannot replace usable text stored earlier in the slot.
    if (partial.stable && request_.stable_partial && !common::utf8::trim(partial.text).empty()) {
      request_.stable_partial->replace(partial.text);
    }
  }

  // Events that came in while audio was going out: partials now, the rest after the finish.
  void drain_events() {
    // Takes what is already queued without waiting, so sending is not held up. Events other than
    // partials keep their order in `pending_`, where `await_final()` finds them.
    while (auto received = connection_->events.try_receive()) {
      if (const auto* partial = std::get_if<event::Partial>(&*received)) {
        on_partial(*partial);
      } else {
        pending_.push_back(std::move(*received));
      }
    }
  }

  // The buffer holds PCM even when Opus is streamed, because the voice check and the fallback
  // upload both take PCM.
  void append_to_buffer(const std::vector<std::uint8_t>& pcm) { buffer_.insert(buffer_.end(), pcm.begin(), pcm.end()); }

  // Queues the Ogg bytes of one chunk (or the chunk itself for PCM); false once the stream is broken.
  asio::awaitable<bool> send_audio(const std::vector<std::uint8_t>& pcm) {
    std::vector<std::uint8_t> bytes;
    if (encoder_) {
      auto encoded = encoder_->feed_pcm_i16le(pcm);
      if (!encoded) {
        log::write("[asr-stream] opus encode failed err_class={}, fallback", opus_codec::classify_opus_error(encoded.error()));
        co_return false;
      }
      // No bytes means that the encoder has nothing to hand out yet, for instance while a page is
      // still filling. That counts as success.
      if (encoded->empty()) {
        co_return true;
      }
      bytes = std::move(*encoded);
    } else {
      bytes = pcm;
    }
    const auto sent = co_await connection_->handle.send_chunk(std::move(bytes));
    co_return sent.has_value();
  }

  // Step: the finish message, carrying the last chunk (PCM) or the encoder's last pages (Opus).
  asio::awaitable<bool> finish_stream(const std::vector<std::uint8_t>& last_pcm) {
    std::optional<std::vector<std::uint8_t>> last_chunk;
    if (!encoder_) {
      if (!last_pcm.empty()) {
        last_chunk = last_pcm;
      }
    } else {
      // The last chunk must go through the encoder before it is finished, otherwise its samples
      // would be absent from the tail.
      if (!last_pcm.empty() && !co_await send_audio(last_pcm)) {
        co_return false;
      }
      auto tail = encoder_->finish();
      if (!tail) {
        log::write("[asr-stream] opus finish failed err_class={}, fallback", opus_codec::classify_opus_error(tail.error()));
        co_return false;
      }
      // With an empty tail the finish message goes out without audio.
      if (!tail->empty()) {
        last_chunk = std::move(*tail);
      }
    }
    const auto finished = co_await connection_->handle.finish(std::move(last_chunk));
    co_return finished.has_value();
  }

  // Step: the streaming loop, from the first chunk to the finish.
  asio::awaitable<StreamEnd> stream_audio() {
    for (;;) {
      std::optional<PreprocessedChunk> chunk = co_await chunks_->receive();
      // The channel closed without a chunk marked last, so no finish message is sent from here.
      if (!chunk) {
        input_done_ = true;
        co_return StreamEnd::InputEnded;
      }
      drain_events();
      // Buffered before sending, so a chunk whose sending fails is still part of the fallback's
      // recording.
      append_to_buffer(chunk->pcm);
      if (chunk->is_last) {
        input_done_ = true;
        if (co_await finish_stream(chunk->pcm)) {
          co_return StreamEnd::Finished;
        }
        stats_.fallback_to_batch = true;
        stats_.fallback_reason = "send_fail";
        co_return StreamEnd::Broken;
      }
      // Only chunks before the last one reach this point. A recording that consists of a single
      // last chunk therefore leaves the count and the first-chunk time unset.
      if (stats_.chunk_count == 0) {
        stats_.first_audio_chunk_ms = ms_since(connect_ok_);
        if (request_.markers) {
          request_.markers->mark_once(request_.markers->capture_to_ws_send_ms);
        }
      }
      ++stats_.chunk_count;
      // Counted in nominal chunk lengths: 25 chunks make 2500 ms at 100 ms each, or 1000 ms at 40
      // ms each.
      stats_.total_audio_ms = stats_.chunk_count * chunk_ms_;
      if (!co_await send_audio(chunk->pcm)) {
        log::line("[asr-stream] ⚠ 推流断开, 继续累积 fallback buffer");
        // Reading goes on until the recording ends, so the user can finish speaking. `settle()`
        // then finds the input done and has nothing left to collect.
        co_await collect_rest();
        stats_.fallback_to_batch = true;
        stats_.fallback_reason = "send_fail";
        co_return StreamEnd::Broken;
      }
    }
  }

  asio::awaitable<Outcome> on_final(const AsrFinalResult& result) {
    stats_.final_ms = ms_since(connect_ok_);
    stats_.final_text_len = common::utf8::char_count(result.text);
    log::write("[asr-stream] final received: text_len={}, provider={}, duration={}ms, f2f={}ms", stats_.final_text_len,
               result.provider, result.duration_ms.value_or(0), result.finish_to_final_ms.value_or(0));
    // Trimming serves the test alone; the text is returned with its surrounding whitespace.
    if (!common::utf8::trim(result.text).empty()) {
      stats_.final_path = "streaming";
      co_return AsrResult(result);
    }
    // An empty text for a recording with voice suggests missed speech, so the upload gets a try.
    // For a silent one the run ends with an error instead, which spares a second request.
    if (streaming_empty_final_buffer_has_voice(buffer_, kStreamingTargetSampleRate)) {
      stats_.fallback_to_batch = true;
      stats_.fallback_reason = "streaming_empty_text";
      log::line("[asr-stream] final empty text → fallback streaming_empty_text");
      co_return FallBack{};
    }
    stats_.fallback_reason = "streaming_empty_text_silent";
    stats_.final_path = "failed";
    log::line("[asr-stream] final empty text + local voice precheck silent → skip batch retry [ERR_ASR_002]");
    co_return AsrResult(std::unexpected(fmt::format(
        "[asr-stream] silent empty final [ERR_ASR_002] buffer_kb={} skip batch retry", buffer_.size() / 1024)));
  }

  // Step: the events after the finish, pending ones first; each wait has its own limit, and all of them
  // together the overall one.
  asio::awaitable<Outcome> await_final() {
    const auto limit = parts().timings.final_event_timeout;
    const auto overall = parts().timings.final_wait_limit;
    // Fixed once before the loop, so a steady flow of partials cannot push the end further away.
    const Instant wait_ends = parts().clock->steady_now() + overall;
    for (;;) {
      // Starting out as timed out lets an exhausted overall limit reach the timeout branch without
      // another wait.
      EventWait next = WaitTimedOut{};
      bool overall_limit_reached = false;
      if (!pending_.empty()) {
        next = std::move(pending_.front());
        pending_.pop_front();
      } else {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(wait_ends - parts().clock->steady_now());
        // Tells which limit a timeout will be blamed on. With 5 s per event and 12 s overall,
        // after 9 s just 3 s are left: the wait is cut to 3 s and the overall limit is logged.
        overall_limit_reached = left <= limit;
        if (left.count() > 0) {
          next = co_await next_event_within(std::min(limit, left));
        }
      }
      if (std::holds_alternative<WaitTimedOut>(next)) {
        stats_.fallback_to_batch = true;
        stats_.fallback_reason = "final_timeout";
        if (overall_limit_reached) {
          log::write("[asr-stream] final timeout ({}ms since the finish), fallback", overall.count());
        } else {
          log::write("[asr-stream] final timeout ({}ms), fallback", limit.count());
        }
        co_return FallBack{};
      }
      // The session's events ended without a final, so waiting longer could bring nothing.
      if (std::holds_alternative<EventsEnded>(next)) {
        stats_.fallback_to_batch = true;
        stats_.fallback_reason = "no_final";
        log::line("[asr-stream] 未收到 final, fallback");
        co_return FallBack{};
      }
      auto& received = std::get<AsrStreamEvent>(next);
      if (std::holds_alternative<event::Ready>(received)) {
        continue;
      }
      if (const auto* partial = std::get_if<event::Partial>(&received)) {
        on_partial(*partial);
        continue;
      }
      if (const auto* final = std::get_if<event::Final>(&received)) {
        co_return co_await on_final(final->result);
      }
      if (const auto* error = std::get_if<event::Error>(&received)) {
        const std::string label = safe_stream_error_code_label(error->code);
        stats_.upstream_error_code = label;
        // A hard error is final even though the whole recording is at hand. Other errors leave the
        // upload to try.
        if (AsrOrchestrator::is_hard_error(error->code)) {
          stats_.fallback_reason = "final_hard_error";
          stats_.final_path = "failed";
          co_return AsrResult(std::unexpected(unrecoverable_error_text(label, error->message)));
        }
        stats_.fallback_to_batch = true;
        stats_.fallback_reason = "final_error";
        log::write("[asr-stream] upstream error [{}]: message_len={}, fallback", label, error->message.size());
        co_return FallBack{};
      }
      const auto& disconnected = std::get<event::Disconnected>(received);
      stats_.fallback_to_batch = true;
      stats_.fallback_reason = "disconnected";
      log::write("[asr-stream] disconnected: reason_len={}, fallback", disconnected.reason.size());
      co_return FallBack{};
    }
  }

  // The rest of the recording, up to the last chunk, into the buffer.
  asio::awaitable<void> collect_rest() {
    // `input_done_` makes repeated calls harmless: once the last chunk was seen or the channel
    // closed, the receiver is not asked again.
    while (!input_done_) {
      std::optional<PreprocessedChunk> chunk = co_await chunks_->receive();
      if (!chunk) {
        break;
      }
      append_to_buffer(chunk->pcm);
      if (chunk->is_last) {
        break;
      }
    }
    input_done_ = true;
  }

  void finish_statistics() {
    // The counter is shared with the caller and read only now, so that drops during the run are
    // included. The pipeline record below uses the same value.
    if (request_.dropped_frames) {
      stats_.dropped_frames = request_.dropped_frames->load();
    }
    log::line(format_streaming_stats_log(request_.trace_id, stats_));
    if (!request_.markers) {
      return;
    }
    log::line(format_audio_pipeline_markers_log(request_.trace_id, *request_.markers, request_.capture_rate));
    if (parts().record_audio_pipeline) {
      parts().record_audio_pipeline(
          audio_pipeline_record_of(request_.trace_id, *request_.markers, request_.capture_rate, stats_.dropped_frames));
    }
  }

  std::shared_ptr<const StreamingRecognitionParts> parts_;
  StreamingTranscriptionRequest request_;
  StreamingStats stats_{};
  std::optional<common::ChannelReceiver<PreprocessedChunk>> chunks_;
  std::optional<AsrStreamConnection> connection_;
  // Present exactly when Opus is streamed; it must agree with the Opus flag in `connect_args_`.
  std::optional<opus_codec::OggOpusStreamEncoder> encoder_;
  StreamConnectArgs connect_args_{};
  std::vector<std::uint8_t> buffer_;  // the whole recording, for the fallback and the empty-final check
  // Events other than partials that arrived while audio was going out, oldest first.
  std::deque<AsrStreamEvent> pending_;
  std::uint64_t page_ms_ = 100;
  std::uint32_t chunk_ms_ = 100;
  // When connecting began: the early connect's start if one was taken over, otherwise the moment
  // the codec was settled.
  Instant started_at_{};
  Instant connect_ok_{};
  bool force_pcm_ = false;
  bool provider_retry_armed_ = false;
  bool input_done_ = false;
};

}  // namespace

asio::awaitable<AsrResult> StreamingRecognition::run_streaming_transcription_with_context(
    StreamingTranscriptionRequest request) const {
  // The run shares ownership of the parts and lives in this coroutine's frame, so both last until
  // the wait below is over.
  StreamingRun run(parts_, std::move(request));
  co_return co_await run.run();
}

}  // namespace talvoro::core
