#pragma once

// The pieces a streaming run settles before its audio flows: the codec with its encoder, the connect
// arguments, and the early connection opened at key press (`ServiceStreamingPreconnect`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/join_handle.hpp"
#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/asr_stream_client/asr_stream_client.hpp"
#include "core/opus_codec/codec_switches.hpp"
#include "core/opus_codec/ogg_opus_stream_encoder.hpp"

namespace talvoro::core {

using StreamConnectResult = std::expected<AsrStreamConnection, std::string>;

// 40 ms chunks for multilingual recognition (PCM), 100 ms otherwise.
std::uint32_t streaming_chunk_ms(const AsrRequestContext& context);

// "ASR_STREAM_CODEC" as a policy.
opus_codec::AsrCodecPolicy streaming_codec_policy(const common::EnvLookup& env);

struct StreamingCodec {
  std::optional<opus_codec::OggOpusStreamEncoder> encoder{};  // none: 16-bit PCM
  std::uint64_t page_ms = 100;  // from "ASR_STREAM_OPUS_PAGE_MS"
};

// No encoder for multilingual recognition or the PCM policy; an encoder that cannot be created is
// logged and leaves the run on PCM.
StreamingCodec prepare_streaming_codec(const common::EnvLookup& env, opus_codec::AsrCodecPolicy policy,
                                       bool multilingual);

// Everything one connect sends in its start message, and where to.
struct StreamConnectArgs {
  std::string url{};
  std::string trace_id{};
  std::vector<std::string> hotwords{};
  std::uint32_t chunk_ms = 100;
  std::string language{};
  std::optional<std::string> purpose{};
  bool opus = true;
};

// Opens one recognition session: the stream client's connect, which tests may wrap.
using StreamConnector = std::function<boost::asio::awaitable<StreamConnectResult>(StreamConnectArgs args)>;

StreamConnector stream_connector_of(AsrStreamClient client);

// The early connection of one recording with its codec. Its connect task runs on by itself; the run
// joins it, or the runtime aborts it (a connection that stands by then is closed at once, which sends
// the service its cancel message).
class ServiceStreamingPreconnect final : public StreamingPreconnect {
 public:
  // Shared, because a task's outcome is copied to whoever joins it and a connection cannot be copied.
  using ConnectTask = common::JoinHandle<std::shared_ptr<StreamConnectResult>>;

  ServiceStreamingPreconnect(StreamingCodec codec, ConnectTask connect_task,
                             std::chrono::steady_clock::time_point started_at,
                             std::shared_ptr<std::atomic<bool>> aborted);

  void abort() override;

  // The connect task's result, or "preconnect task aborted: cancelled=true" ("false" when the task
  // failed instead of being cancelled). Join once.
  boost::asio::awaitable<StreamConnectResult> join() const;

  std::optional<opus_codec::OggOpusStreamEncoder> encoder;
  bool opus = false;  // exactly when an encoder was created
  std::uint64_t page_ms = 100;
  std::chrono::steady_clock::time_point started_at;

 private:
  std::optional<ConnectTask> connect_task_;  // let go once aborted: a connection it holds closes with it
  std::shared_ptr<std::atomic<bool>> aborted_;
};

}  // namespace talvoro::core
