/*
 * Settles the codec of a streaming recording and opens its connection ahead of the audio. The
 * codec comes first, because the connect arguments must say whether Opus will be sent. The connect
 * then runs in its own task, and the returned object keeps the encoder, the start time and the
 * task's handle together until a run joins it or `abort()` ends it. Both sides of an abort share
 * one atomic flag.
 */
#include "core/asr_orchestrator/streaming_preconnect.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "common/async_runtime/spawn.hpp"
#include "common/log.hpp"
#include "core/asr_orchestrator/streaming_recognition.hpp"
#include "core/asr_stream_client/asr_stream_protocol.hpp"
#include "core/opus_codec/opus_error_class.hpp"

namespace talvoro::core {
namespace log = common::log;
using opus_codec::AsrCodecPolicy;

namespace {

// A negative difference becomes 0, since the unsigned cast would turn it into a huge number.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point from, const common::Clock& clock) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - from);
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

// The early connect. Once aborted, a connection that still came through is dropped here, so its
// session sends the cancel message, and the task ends as cancelled.
boost::asio::awaitable<std::shared_ptr<StreamConnectResult>> preconnect_task(
    StreamConnector connect, StreamConnectArgs args, std::chrono::steady_clock::time_point started_at,
    const common::Clock& clock, std::shared_ptr<std::atomic<bool>> aborted) {
  // Copied before `args` is moved into the connect, because the log lines below still need it.
  const std::string trace_id = args.trace_id;
  StreamConnectResult connected = co_await connect(std::move(args));
  // `abort()` sets this flag before it cancels the task, so a connect that completed anyway is
  // noticed here. Throwing destroys `connected` and with it the connection.
  if (aborted->load()) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  const std::uint64_t ms = whole_ms_since(started_at, clock);
  if (connected) {
    log::write("[asr-stream] preconnect ready ms={} trace={}", ms, trace_id);
  } else {
    log::write("[asr-stream] preconnect failed ms={} error_len={} trace={}", ms, connected.error().size(), trace_id);
  }
  co_return std::make_shared<StreamConnectResult>(std::move(connected));
}

}  // namespace

std::uint32_t streaming_chunk_ms(const AsrRequestContext& context) { return context.multilingual ? 40 : 100; }

AsrCodecPolicy streaming_codec_policy(const common::EnvLookup& env) {
  // The named local keeps the string alive while the policy lookup reads it through a
  // `string_view`.
  const auto value = env("ASR_STREAM_CODEC");
  return opus_codec::resolve_global_asr_codec_policy(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

StreamingCodec prepare_streaming_codec(const common::EnvLookup& env, AsrCodecPolicy policy, bool multilingual) {
  const auto page_value = env("ASR_STREAM_OPUS_PAGE_MS");
  StreamingCodec codec;
  // The page length is settled before the early returns, so it is filled in for PCM runs too.
  codec.page_ms = opus_codec::resolve_asr_stream_opus_page_ms(
      page_value ? std::optional<std::string_view>(*page_value) : std::nullopt);
  if (multilingual || policy == AsrCodecPolicy::Pcm) {
    return codec;
  }
  auto created = opus_codec::OggOpusStreamEncoder::create(codec.page_ms);
  if (!created) {
    log::write("[asr-stream] opus init failed err_class={} -> pcm_streaming",
               opus_codec::classify_opus_error(created.error()));
    return codec;
  }
  codec.encoder.emplace(std::move(*created));
  return codec;
}

namespace {

// The client is taken by value, so the coroutine owns its copy and does not depend on the
// connector that started it.
boost::asio::awaitable<StreamConnectResult> connect_with(AsrStreamClient client, StreamConnectArgs args) {
  co_return co_await client.connect_with_context(std::move(args.url), std::move(args.trace_id),
                                                 std::move(args.hotwords), args.chunk_ms, std::move(args.language),
                                                 std::move(args.purpose), args.opus);
}

}  // namespace

StreamConnector stream_connector_of(AsrStreamClient client) {
  return [client = std::move(client)](StreamConnectArgs args) { return connect_with(client, std::move(args)); };
}

// `opus` reads the member `encoder`, not the moved-from argument. This relies on `encoder` being
// declared before `opus` in the class.
ServiceStreamingPreconnect::ServiceStreamingPreconnect(StreamingCodec codec, ConnectTask connect_task,
                                                       std::chrono::steady_clock::time_point started_at,
                                                       std::shared_ptr<std::atomic<bool>> aborted)
    : encoder(std::move(codec.encoder)),
      opus(encoder.has_value()),
      page_ms(codec.page_ms),
      started_at(started_at),
      connect_task_(std::move(connect_task)),
      aborted_(std::move(aborted)) {}

// The flag goes up before the task is cancelled, so that a connect finishing at that moment still
// sees it. A second call finds no handle and changes nothing.
void ServiceStreamingPreconnect::abort() {
  aborted_->store(true);
  if (connect_task_) {
    connect_task_->abort();
    connect_task_.reset();
  }
}

// Every failure becomes an error text, so the run can treat it like a failed connect: no handle
// after an abort, a task that was cancelled or failed, or a null result.
boost::asio::awaitable<StreamConnectResult> ServiceStreamingPreconnect::join() const {
  if (!connect_task_) {
    co_return std::unexpected(std::string("preconnect task aborted: cancelled=true"));
  }
  auto outcome = co_await connect_task_->join();
  if (!outcome) {
    const bool cancelled = outcome.error().kind == common::TaskFailureKind::Aborted;
    co_return std::unexpected(fmt::format("preconnect task aborted: cancelled={}", cancelled));
  }
  if (!*outcome) {
    co_return std::unexpected(std::string("preconnect task aborted: cancelled=false"));
  }
  // The connection is moved out of the shared result, so a second join would get a moved-from one.
  co_return std::move(**outcome);
}

std::unique_ptr<StreamingPreconnect> StreamingRecognition::begin_streaming_preconnect_with_context(
    std::string_view base_url, std::string_view trace_id, const std::vector<std::string>& hotwords,
    const AsrRequestContext& context) const {
  StreamingCodec codec = prepare_streaming_codec(parts_->env, streaming_codec_policy(parts_->env), context.multilingual);
  StreamConnectArgs args{asr_stream_url(base_url), std::string(trace_id), hotwords, streaming_chunk_ms(context),
                         context.language,         context.purpose,       codec.encoder.has_value()};
  // Taken before the task is spawned, so the logged time includes any wait for the executor.
  const auto started_at = parts_->clock->steady_now();
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  // The task refers to the clock by reference, so the clock must outlive it. The flag is shared,
  // because the task may still be running when the returned object is gone.
  auto task = common::spawn_task(
      parts_->executor, preconnect_task(parts_->connect, std::move(args), started_at, *parts_->clock, aborted));
  return std::make_unique<ServiceStreamingPreconnect>(std::move(codec), std::move(task), started_at,
                                                      std::move(aborted));
}

}  // namespace talvoro::core
