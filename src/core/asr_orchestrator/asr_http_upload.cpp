/*
 * Uploads one recording as a JSON request and sorts the outcome into a result or a failure class.
 * http_attempt_chain is the driver: it encodes to Opus, posts that through execute_http_post, and
 * decides from the failure whether to post the original PCM instead. Each post builds its body,
 * adds a token when credentials exist, and reads the reply by status. The chain keeps the
 * recording and request details until the last attempt, since the second post needs them again.
 */
#include "core/asr_orchestrator/asr_http_upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "core/asr_orchestrator/asr_error_codes.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace json = common::json;
namespace log = common::log;
using json::Json;

namespace {

// Error codes after which the PCM retry would be refused the same way.
constexpr std::array<std::string_view, 3> kNoPcmRetryCodes{"ERR_SEC_001", "ERR_ASR_010", "ERR_ASR_007"};

std::string upload_body(const AsrUploadPayload& payload, const std::optional<std::string>& trace_id,
                        const std::vector<std::string>& hotwords, const std::string& language,
                        const std::optional<AsrHttpRetryMeta>& retry_meta) {
  Json body = Json::object();
  body["audio"] = common::base64_encode(payload.bytes);
  body["format"] = payload.format;
  // Written even when the list is empty, unlike the optional keys around it, which are left out
  // when they have no value.
  body["hotwords"] = hotwords;
  if (retry_meta && retry_meta->is_retry) {
    body["is_retry"] = true;
  }
  if (!language.empty()) {
    body["language"] = language;
  }
  // The provider and source are sent whenever they are set, independently of is_retry.
  if (retry_meta && retry_meta->provider) {
    body["provider"] = *retry_meta->provider;
  }
  if (retry_meta && retry_meta->retry_source) {
    body["retry_source"] = *retry_meta->retry_source;
  }
  body["sample_rate"] = payload.sample_rate;
  if (trace_id && !trace_id->empty()) {
    body["trace_id"] = *trace_id;
  }
  return json::dump(body);
}

// `AsrProxyResponse`: "text" and "provider" required, "duration_ms" optional and not used here.
std::optional<AsrFinalResult> read_success_reply(std::string_view body) {
  const auto parsed = json::parse_strict(body);
  if (!parsed) {
    return std::nullopt;
  }
  const auto record = json::RecordReader::open(*parsed, {"AsrProxyResponse", 3, false});
  if (!record) {
    return std::nullopt;
  }
  auto text = record->required("text", 0, json::read_string);
  auto provider = record->required("provider", 1, json::read_string);
  const auto duration = record->optional("duration_ms", 2, json::read_u64);
  // Any missing or unreadable field discards the whole reply, even when the text was read;
  // execute_http_post then reports Parse.
  if (!text || !provider || !duration) {
    return std::nullopt;
  }
  // The values are matched by position. Text and provider are both strings, so swapping those two
  // fields in AsrFinalResult would still compile and mix them up.
  return AsrFinalResult{std::move(*text), std::move(*provider), std::nullopt, std::nullopt, std::nullopt};
}

// `AsrProxyError`: "error" required, "code" optional; only a registered code is kept.
std::optional<std::string> registered_code_of_error_reply(std::string_view body) {
  const auto parsed = json::parse_strict(body);
  if (!parsed) {
    return std::nullopt;
  }
  const auto record = json::RecordReader::open(*parsed, {"AsrProxyError", 2, false});
  if (!record) {
    return std::nullopt;
  }
  const auto error = record->required("error", 0, json::read_string);
  const auto code = record->optional("code", 1, json::read_string);
  // The optional field has two layers: the outer one must be present for the read to count, and
  // the inner one holds the code if the reply gave one.
  if (!error || !code || !*code) {
    return std::nullopt;
  }
  return safe_registered_error_code(**code);
}

AsrHttpFailureClass class_of_status(unsigned status) {
  // 401 and 403 must be tested before the general 4xx range, which would otherwise claim them as
  // Client. So 403 is Auth, 404 is Client, 503 is Server and 302 is Upstream.
  if (status == 401 || status == 403) {
    return AsrHttpFailureClass::Auth;
  }
  if (status >= 500 && status <= 599) {
    return AsrHttpFailureClass::Server;
  }
  if (status >= 400 && status <= 499) {
    return AsrHttpFailureClass::Client;
  }
  return AsrHttpFailureClass::Upstream;
}

void log_post(const std::string& url, const AsrUploadPayload& payload) {
  // The log gets the sanitized form of the address, not the raw URL.
  const std::string shown = sanitized_address(url);
  if (payload.is_opus) {
    // Sizes are whole kilobytes rounded down, so 1023 bytes are shown as 0.
    log::write("[asr-opus] POST {} codec=opus input_kb={} encoded_kb={} encode_ms={}", shown,
               payload.input_bytes / 1024, payload.bytes.size() / 1024, payload.encode_ms.value_or(0));
  } else {
    log::write("[asr] POST {} codec=pcm ({}KB)", shown, payload.bytes.size() / 1024);
  }
}

std::string optional_text(const std::optional<std::uint16_t>& value) {
  return value ? fmt::format("{}", *value) : std::string("none");
}

// The Opus payload of the whole recording, or the encoder's failure label.
std::expected<AsrUploadPayload, std::string> encode_opus_payload(const OggOpusUploadEncoder& encode,
                                                                 std::span<const std::uint8_t> pcm,
                                                                 std::uint32_t sample_rate) {
  // Calling an empty std::function would throw. Returning a label instead lets the chain carry on
  // with PCM.
  if (!encode) {
    return std::unexpected(std::string("unknown"));
  }
  // A steady clock keeps the measured time from jumping when the system time is adjusted.
  const auto started = std::chrono::steady_clock::now();
  auto encoded = encode(pcm, sample_rate);
  if (!encoded) {
    return std::unexpected(std::move(encoded.error()));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  AsrUploadPayload payload;
  payload.encode_ms = static_cast<std::uint64_t>(elapsed.count());
  payload.bytes = std::move(*encoded);
  payload.format = "ogg_opus";
  // The size before encoding, kept so that the log can show it next to the encoded size.
  payload.input_bytes = pcm.size();
  payload.sample_rate = 16000;
  payload.is_opus = true;
  return payload;
}

// Turns the failure of the last request into the chain's failure, adding what a single request
// does not know: whether Opus was tried and how the encoder failed.
AsrHttpAttemptErr chain_failure(const AsrHttpPostFailure& failure, std::string_view sent_codec, bool opus_attempted,
                                std::string encode_error) {
  AsrHttpAttemptErr error;
  error.registered_code = failure.registered_code;
  error.http_status = failure.http_status;
  error.opus_attempted = opus_attempted;
  error.sent_codec = std::string(sent_codec);
  error.failure_class = failure.failure_class;
  error.encode_error = std::move(encode_error);
  return error;
}

}  // namespace

AsrHttpRetryMeta AsrHttpRetryMeta::auto_fallback(std::string provider) {
  return AsrHttpRetryMeta{std::move(provider), std::string("auto_fallback"), true};
}

AsrUploadPayload pcm_upload_payload(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate) {
  AsrUploadPayload payload;
  // The payload owns a copy, so it stays valid independently of the caller's buffer. The span is
  // not checked for being empty or of odd length; http_attempt_chain turns away empty recordings
  // itself.
  payload.bytes.assign(pcm.begin(), pcm.end());
  payload.format = fmt::format("pcm_{}_mono", sample_rate);
  payload.input_bytes = pcm.size();
  payload.sample_rate = sample_rate;
  return payload;
}

std::string AsrHttpAttemptErr::to_runtime_message() const {
  // The field is public and can hold any text, so it is filtered again here. An unregistered code
  // leaves the brackets out altogether, and a registered one can be found again with
  // classify_error_code_label.
  const auto code = safe_registered_error_code(registered_code);
  return fmt::format(
      "[asr-http] final_path=failed{} class={} http_status={} sent_codec={} opus_attempted={} "
      "encode_error={}",
      code ? fmt::format(" [{}]", *code) : std::string(), common::to_word(failure_class), optional_text(http_status),
      sent_codec, opus_attempted, encode_error);
}

// The parameters are taken by value because the coroutine suspends while sending; references to a
// caller's temporaries could dangle by then.
asio::awaitable<AsrHttpPostResult> execute_http_post(AsrHttpUploader uploader, AsrUploadPayload payload,
                                                     std::string base_url, std::optional<std::string> trace_id,
                                                     std::vector<std::string> hotwords, std::string language,
                                                     std::optional<AsrHttpRetryMeta> retry_meta) {
  const std::string url = fmt::format("{}/asr", without_trailing_slashes(base_url));
  log_post(url, payload);
  // Carried into every outcome below, so the caller can tell which codec the request used.
  const bool opus = payload.is_opus;

  auto request =
      http::HttpRequest::post(url, upload_body(payload, trace_id, hotwords, language, retry_meta), "application/json");
  request.with_timeout(uploader.request_timeout);
  // Without credentials the request goes out with no token added.
  if (uploader.credentials) {
    request = uploader.credentials->with_voice_token(std::move(request), url);
  }
  const auto sent = co_await uploader.client.send(std::move(request));
  // A reply whose body could not be read counts as no reply.
  if (!sent) {
    co_return std::unexpected(AsrHttpPostFailure{AsrHttpFailureClass::Network, std::nullopt, std::nullopt, opus});
  }
  const auto status = static_cast<std::uint16_t>(sent->status);
  // A success status alone is not enough: a 200 whose body cannot be read becomes Parse, with the
  // status kept. The chain treats that like a refusal and may still try PCM.
  if (sent->is_success()) {
    if (auto result = read_success_reply(sent->body)) {
      co_return AsrHttpSuccess{std::move(*result), opus};
    }
    co_return std::unexpected(AsrHttpPostFailure{AsrHttpFailureClass::Parse, status, std::nullopt, opus});
  }
  co_return std::unexpected(
      AsrHttpPostFailure{class_of_status(sent->status), status, registered_code_of_error_reply(sent->body), opus});
}

asio::awaitable<AsrHttpChainResult> http_attempt_chain(AsrHttpUploader uploader, std::vector<std::uint8_t> pcm,
                                                       std::uint32_t sample_rate, std::string base_url,
                                                       std::optional<std::string> trace_id,
                                                       std::vector<std::string> hotwords, std::string language,
                                                       std::optional<AsrHttpRetryMeta> retry_meta, bool force_pcm) {
  // An empty recording ends here without encoding or sending, so the error keeps its defaults: no
  // status and sent_codec "none".
  if (pcm.empty()) {
    AsrHttpAttemptErr nothing;
    nothing.failure_class = AsrHttpFailureClass::EncodeSkipped;
    nothing.encode_error = "empty_audio";
    co_return std::unexpected(std::move(nothing));
  }
  const std::string trace = trace_id.value_or("");
  bool opus_attempted = false;
  // Changes only when the encoder fails. If Opus was encoded but refused by the service, it stays
  // "none" and the refusal is logged instead.
  std::string encode_error = "none";

  if (!force_pcm) {
    // Set before encoding, so it also reads true when the encoder fails and no Opus request is
    // sent.
    opus_attempted = true;
    // The encoder only gets a view of the recording; the chain keeps the bytes for the PCM
    // attempt.
    auto opus = encode_opus_payload(uploader.encode_ogg_opus, pcm, sample_rate);
    if (!opus) {
      encode_error = std::move(opus.error());
      log::write("[asr-opus] opus_encode_skipped trace={} class={} input_kb={}", trace, encode_error,
                 pcm.size() / 1024);
    } else {
      // Everything but the Opus payload is passed as a copy, because the PCM attempt may need the
      // same values. Moving them here would leave that request without its address, hotwords or
      // language.
      auto sent =
          co_await execute_http_post(uploader, std::move(*opus), base_url, trace_id, hotwords, language, retry_meta);
      if (sent) {
        co_return std::move(*sent);
      }
      const AsrHttpPostFailure& failure = sent.error();
      // A missing code does not stop the chain: a 401 carrying ERR_SEC_001 ends here, while a 401
      // without a registered code goes on to PCM.
      const bool stop_code = failure.registered_code &&
                             std::ranges::find(kNoPcmRetryCodes, *failure.registered_code) != kNoPcmRetryCodes.end();
      // Both cases return the Opus failure as the final one, with sent_codec "opus" and no second
      // request.
      if (failure.failure_class == AsrHttpFailureClass::Network || stop_code) {
        co_return std::unexpected(chain_failure(failure, "opus", opus_attempted, encode_error));
      }
      log::write("[asr-opus] opus_http_retry_pcm trace={} code={} http_status={}", trace,
                 failure.registered_code.value_or("none"), optional_text(failure.http_status));
    }
  }

  // Reached in three ways: PCM was forced, the encoder failed, or the service refused the Opus
  // body. The payload is built from the original recording at its own sample rate.
  AsrUploadPayload pcm_payload = pcm_upload_payload(pcm, sample_rate);
  // This is the last attempt, so the remaining values can be moved. The retry details are the
  // caller's own; falling back from Opus does not mark the request as a retry.
  auto sent =
      co_await execute_http_post(std::move(uploader), std::move(pcm_payload), std::move(base_url), std::move(trace_id),
                                 std::move(hotwords), std::move(language), std::move(retry_meta));
  if (sent) {
    co_return std::move(*sent);
  }
  // The status and code come from the PCM request, even if an Opus request failed before it. With
  // encoder label "invalid_pcm" and a PCM reply of 500, the error holds status 500, sent_codec
  // "pcm", opus_attempted true and encode_error "invalid_pcm".
  co_return std::unexpected(chain_failure(sent.error(), "pcm", opus_attempted, std::move(encode_error)));
}

}  // namespace talvoro::core
