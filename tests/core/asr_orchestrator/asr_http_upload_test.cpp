/*
 * Drives the HTTP upload of a recording against a fake voice proxy, first as single posts and then
 * as the chain that tries Opus before PCM. A single post yields either the recognised text or a
 * failure with its class, HTTP status and registered code; the chain decides from that failure
 * whether a PCM upload follows. The tests look at the result, at the requests the proxy received
 * and at the captured log lines. A fake encoder makes the Opus step predictable, and the last test
 * runs the real one.
 */
#include "core/asr_orchestrator/asr_http_upload.hpp"
#include "core/opus_codec/ogg_opus_one_shot.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "support/bytes.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/test_credentials.hpp"

namespace talvoro::core {
namespace {
using namespace std::chrono_literals;
using talvoro::testing::FakeReply;
using talvoro::testing::FakeVoiceProxy;
using talvoro::testing::bytes_of;
using talvoro::testing::IoThread;
using talvoro::testing::LogCapture;
using talvoro::testing::TestRequest;
using talvoro::testing::upload_format_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// No real Opus stream: it only has to differ from the PCM texts used below, so that the decoded
// audio tells which payload was sent.
constexpr std::string_view kFakeOgg = "OggS-fake-stream";

// Stands in for the one-shot Ogg Opus encoder: answers with fixed bytes, or fails like it does on bad input.
struct FakeOpusEncoder {
  std::optional<std::string> failure;  // the failure label to answer with
  // The size of the PCM given in each call. It is shared because the encoder function holds a copy
  // of the pointer, and the test reads the calls through its own.
  std::shared_ptr<std::vector<std::size_t>> calls = std::make_shared<std::vector<std::size_t>>();

  OggOpusUploadEncoder encoder() const {
    // Captures copies and not `this`, since the function may outlive the fake: the default
    // argument of uploader() is a temporary.
    return [failure = failure, calls = calls](std::span<const std::uint8_t> pcm,
                                              std::uint32_t) -> std::expected<std::vector<std::uint8_t>, std::string> {
      // Recorded before the failure is answered, so a failed encoding counts as a call too.
      calls->push_back(pcm.size());
      if (failure) {
        return std::unexpected(*failure);
      }
      return bytes_of(kFakeOgg);
    };
  }
};

// Each test gets a new log capture, proxy and I/O thread. Members are destroyed in reverse order,
// so the I/O thread goes before the proxy and the log capture.
class AsrHttpUploadTest : public ::testing::Test {
 protected:
  AsrHttpUploader uploader(const FakeOpusEncoder& encoder = {}, std::chrono::milliseconds timeout = 30s) {
    auto client = http::HttpClient::create(io.executor());
    // A fatal assertion cannot stand in a function that returns a value, so this one only records
    // the failure.
    EXPECT_TRUE(client.has_value());
    return AsrHttpUploader{std::move(*client), talvoro::testing::test_proxy_credentials(), encoder.encoder(), timeout};
  }

  // Sends one upload without the chain's fallback.
  AsrHttpPostResult post(opus_codec::AsrHttpAudioPayload payload, std::optional<std::string> trace_id = std::nullopt,
                         std::vector<std::string> hotwords = {}, std::string language = "",
                         std::optional<AsrHttpRetryMeta> meta = std::nullopt) {
    // The two extra slashes are there on purpose: the tests expect the path "/asr" all the same.
    return io.run(execute_http_post(uploader(), std::move(payload), proxy.base_url() + "//", std::move(trace_id),
                                    std::move(hotwords), std::move(language), std::move(meta)));
  }

  // Runs the whole chain against the fixture's proxy with a fixed trace id, hotword and language.
  AsrHttpChainResult chain(std::string_view pcm, const FakeOpusEncoder& encoder = {}, bool force_pcm = false,
                           std::chrono::milliseconds timeout = 30s) {
    return io.run(http_attempt_chain(uploader(encoder, timeout), bytes_of(pcm), 16000, proxy.base_url(), "trace-1",
                                     {"词"}, "zh", std::nullopt, force_pcm));
  }

  LogCapture logs;
  FakeVoiceProxy proxy;
  IoThread io;
};

TEST_F(AsrHttpUploadTest, BodyKeysComeInByteOrderAndOnlyWhenPresent) {
  struct Case {
    std::optional<std::string> trace_id;
    std::vector<std::string> hotwords;
    std::string language;
    std::optional<AsrHttpRetryMeta> meta;
    std::string_view body;
  };
  // The bodies are compared as text, so the order of the keys and their absence both count. An
  // empty trace id or language leaves its key out, as a missing trace id does, while `hotwords` is
  // sent even when empty. Of the retry data, `is_retry` appears only when true and `provider` only
  // when set. The audio bytes 1, 2, 3, 4 are "AQIDBA==" in Base64.
  const Case cases[] = {
      {std::nullopt,
       {},
       "",
       std::nullopt,
       R"({"audio":"AQIDBA==","format":"pcm_16000_mono","hotwords":[],"sample_rate":16000})"},
      {"",
       {},
       "",
       AsrHttpRetryMeta{std::nullopt, "manual", false},
       R"({"audio":"AQIDBA==","format":"pcm_16000_mono","hotwords":[],"retry_source":"manual","sample_rate":16000})"},
      {"trace-1",
       {"张三", "Talvoro"},
       "zh",
       AsrHttpRetryMeta::auto_fallback("doubao_flash_http"),
       R"({"audio":"AQIDBA==","format":"pcm_16000_mono","hotwords":["张三","Talvoro"],"is_retry":true,"language":"zh","provider":"doubao_flash_http","retry_source":"auto_fallback","sample_rate":16000,"trace_id":"trace-1"})"},
  };
  for (const auto& c : cases) {
    const auto sent = post(opus_codec::build_pcm_http_payload(std::vector<std::uint8_t>{1, 2, 3, 4}, 16000), c.trace_id, c.hotwords,
                           c.language, c.meta);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->result, (AsrFinalResult{"你好", "fake", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(sent->opus);
  }
  const auto requests = proxy.requests("POST", "/asr");
  // Fatal, because the loop below uses the number of a request as an index into the cases.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Each post has ended before the next one starts, so the requests stand in the order of the
    // cases.
    EXPECT_EQ(requests[i].body, cases[i].body);
    EXPECT_EQ(requests[i].target, "/asr");
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].header("X-Voice-Token"), "machine-token-1");
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer user-token-1");
  }
}

TEST_F(AsrHttpUploadTest, RepliesAreClassifiedByStatusAndOnlyRegisteredCodesAreKept) {
  struct Case {
    FakeReply reply;
    std::optional<AsrHttpFailureClass> failure;  // none: success
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
  };
  using enum AsrHttpFailureClass;
  // A 2xx reply succeeds only with a text and a provider; a null duration and unknown keys do no
  // harm, but a duration of the wrong type is a Parse failure that keeps its status 200. 401 and
  // 403 are Auth, the other 4xx Client, the 5xx Server, and 302 and 600 Upstream. A code is kept
  // when it is registered after trimming and the body also has its `error` text: the 429 case
  // lacks that text and loses its code.
  const Case cases[] = {
      {FakeReply::json(R"({"text":"好","provider":"p","duration_ms":null,"extra":[1]})"), std::nullopt, 200,
       std::nullopt},
      {FakeReply::json(R"({"text":"好","provider":"p"})", 201), std::nullopt, 201, std::nullopt},
      {FakeReply::json(R"({"text":"好"})"), Parse, 200, std::nullopt},
      {FakeReply::json(R"({"text":1,"provider":"p"})"), Parse, 200, std::nullopt},
      {FakeReply::json(R"({"text":"a","provider":"p","duration_ms":"soon"})"), Parse, 200, std::nullopt},
      {FakeReply::text("秘密 not json"), Parse, 200, std::nullopt},
      {FakeReply::json(R"({"error":"x","code":"ERR_SEC_001"})", 401), Auth, 401, "ERR_SEC_001"},
      {FakeReply::json(R"({"error":"x"})", 403), Auth, 403, std::nullopt},
      {FakeReply::json(R"({"error":"x","code":" ERR_ASR_003 "})", 404), Client, 404, "ERR_ASR_003"},
      {FakeReply::json(R"({"code":"ERR_ASR_003"})", 429), Client, 429, std::nullopt},
      {FakeReply::json(R"({"error":"x","code":"err_asr_003"})", 500), Server, 500, std::nullopt},
      {FakeReply::json(R"({"error":"x","code":"ERR_ASR_03"})", 502), Server, 502, std::nullopt},
      {FakeReply::text("秘密 not json", 503), Server, 503, std::nullopt},
      {FakeReply{testing::TestResponse::redirect("http://127.0.0.1:1/asr")}, Upstream, 302, std::nullopt},
      {FakeReply::json(R"({"error":"x","code":"ERR_ASR_003"})", 600), Upstream, 600, "ERR_ASR_003"},
  };
  for (const auto& c : cases) {
    proxy.reply("POST", "/asr", {c.reply});
    const auto sent = post(opus_codec::build_pcm_http_payload(std::vector<std::uint8_t>{1, 2}, 16000));
    const auto label = c.failure ? common::to_word(*c.failure) : std::string_view("success");
    if (!c.failure) {
      ASSERT_TRUE(sent.has_value()) << c.status.value_or(0);
      EXPECT_EQ(sent->result.text, "好");
      // Nothing below applies to a success: `c.failure` is empty and `sent` holds no error to
      // read.
      continue;
    }
    ASSERT_FALSE(sent.has_value()) << label;
    EXPECT_EQ(sent.error().failure_class, *c.failure) << label << " " << c.status.value_or(0);
    EXPECT_EQ(sent.error().http_status, c.status) << label;
    EXPECT_EQ(sent.error().registered_code, c.code) << label << " " << c.status.value_or(0);
    EXPECT_FALSE(sent.error().opus);
  }
}

TEST_F(AsrHttpUploadTest, PostLinesShowTheSanitisedAddressAndSizes) {
  // Filled by hand, so that the sizes and the encoding time in the log line are fixed. Kilobytes
  // are cut, not rounded: 64000 / 1024 = 62.5 shows as 62 and 3000 / 1024 = 2.9 as 2. The PCM
  // upload below has 5000 bytes and shows as 4.
  opus_codec::AsrHttpAudioPayload opus;
  opus.bytes.assign(3000, 0);
  opus.format = "ogg_opus";
  opus.input_bytes = 64000;
  opus.sample_rate = 16000;
  opus.is_opus = true;
  opus.encode_ms = 7;
  const auto base = proxy.base_url().replace(0, 7, "http://user:pw@") + "//";
  ASSERT_TRUE(io.run(execute_http_post(uploader(), opus, base, std::nullopt, {}, "", std::nullopt)).has_value());
  ASSERT_TRUE(io.run(execute_http_post(uploader(), opus_codec::build_pcm_http_payload(std::vector<std::uint8_t>(5000, 0), 16000), base,
                                       std::nullopt, {}, "", std::nullopt))
                  .has_value());
  const auto port = proxy.server().port();
  EXPECT_THAT(
      logs.lines(),
      ElementsAre(
          fmt::format("[asr-opus] POST http://127.0.0.1:{}/asr codec=opus input_kb=62 encoded_kb=2 encode_ms=7", port),
          fmt::format("[asr] POST http://127.0.0.1:{}/asr codec=pcm (4KB)", port)));
  EXPECT_EQ(proxy.requests("POST", "/asr").size(), 2u);
}

TEST_F(AsrHttpUploadTest, ChainSendsOpusFirstAndRetriesAsPcmByItsRules) {
  struct Case {
    std::string_view name;
    // Given out in order, one for each request: the second one answers the PCM retry.
    std::vector<FakeReply> replies;
    std::optional<std::string> encode_failure;
    bool force_pcm;
    std::string_view pcm;
    std::vector<std::string> formats;  // of the requests sent
    std::optional<bool> success_opus;  // none: the chain fails
    std::string_view message;          // of a failed chain
    std::vector<std::string> retry_lines;
  };
  const auto ok = FakeReply::json(R"({"text":"好的","provider":"p"})");
  // The error text carries a marker word that must not turn up in any log line. Doubled braces are
  // how fmt writes a literal brace.
  const auto error = [](unsigned status, std::string_view code) {
    return FakeReply::json(fmt::format(R"({{"error":"秘密 detail","code":"{}"}})", code), status);
  };
  // The first upload is Opus unless PCM is forced or the encoding fails. After a refused Opus
  // upload the same recording goes out once more as PCM, except when the reply has one of the stop
  // codes ERR_ASR_007, ERR_ASR_010 or ERR_SEC_001. Stop codes are trimmed but otherwise matched
  // exactly, so "err_asr_007" still leads to a retry. A refused PCM upload ends the chain, and the
  // message then describes that last request. `opus_attempted` is true even if the encoder failed
  // and no Opus was sent.
  const Case cases[] = {
      {"opus accepted", {ok}, std::nullopt, false, "pcm!", {"ogg_opus"}, true, "", {}},
      {"force pcm", {ok}, std::nullopt, true, "pcm!", {"pcm_16000_mono"}, false, "", {}},
      {"force pcm refused",
       {error(500, "ERR_ASR_003")},
       std::nullopt,
       true,
       "pcm!",
       {"pcm_16000_mono"},
       std::nullopt,
       "[asr-http] final_path=failed [ERR_ASR_003] class=server http_status=500 sent_codec=pcm opus_attempted=false "
       "encode_error=none",
       {}},
      {"odd length fails to encode",
       {ok},
       "invalid_pcm",
       false,
       "odd",
       {"pcm_16000_mono"},
       false,
       "",
       {"[asr-opus] opus_encode_skipped trace=trace-1 class=invalid_pcm input_kb=0"}},
      {"encode failure then pcm refused",
       {error(500, "ERR_ASR_003")},
       "encode_failed",
       false,
       "pcm!",
       {"pcm_16000_mono"},
       std::nullopt,
       "[asr-http] final_path=failed [ERR_ASR_003] class=server http_status=500 sent_codec=pcm opus_attempted=true "
       "encode_error=encode_failed",
       {"[asr-opus] opus_encode_skipped trace=trace-1 class=encode_failed input_kb=0"}},
      {"server error retried as pcm",
       {error(500, "ERR_ASR_003"), ok},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus", "pcm_16000_mono"},
       false,
       "",
       {"[asr-opus] opus_http_retry_pcm trace=trace-1 code=ERR_ASR_003 http_status=500"}},
      {"stop code 007",
       {error(400, "ERR_ASR_007")},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus"},
       std::nullopt,
       "[asr-http] final_path=failed [ERR_ASR_007] class=client http_status=400 sent_codec=opus opus_attempted=true "
       "encode_error=none",
       {}},
      {"stop code with blanks",
       {error(401, " ERR_SEC_001 ")},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus"},
       std::nullopt,
       "[asr-http] final_path=failed [ERR_SEC_001] class=auth http_status=401 sent_codec=opus opus_attempted=true "
       "encode_error=none",
       {}},
      {"stop code 010",
       {error(403, "ERR_ASR_010")},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus"},
       std::nullopt,
       "[asr-http] final_path=failed [ERR_ASR_010] class=auth http_status=403 sent_codec=opus opus_attempted=true "
       "encode_error=none",
       {}},
      {"two-digit code is no stop code",
       {error(400, "ERR_ASR_07"), ok},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus", "pcm_16000_mono"},
       false,
       "",
       {"[asr-opus] opus_http_retry_pcm trace=trace-1 code=none http_status=400"}},
      {"lower-case code is no stop code",
       {error(400, "err_asr_007"), ok},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus", "pcm_16000_mono"},
       false,
       "",
       {"[asr-opus] opus_http_retry_pcm trace=trace-1 code=none http_status=400"}},
      {"body that is not json",
       {FakeReply::text("秘密 bad gateway", 503), FakeReply::text("秘密 bad gateway", 503)},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus", "pcm_16000_mono"},
       std::nullopt,
       "[asr-http] final_path=failed class=server http_status=503 sent_codec=pcm opus_attempted=true encode_error=none",
       {"[asr-opus] opus_http_retry_pcm trace=trace-1 code=none http_status=503"}},
      {"2xx without provider",
       {FakeReply::json(R"({"text":"x"})"), ok},
       std::nullopt,
       false,
       "pcm!",
       {"ogg_opus", "pcm_16000_mono"},
       false,
       "",
       {"[asr-opus] opus_http_retry_pcm trace=trace-1 code=none http_status=200"}},
  };
  for (const auto& c : cases) {
    // A proxy for each case, so that the requests read below are those of this case alone.
    FakeVoiceProxy fresh;
    fresh.reply("POST", "/asr", c.replies);
    // The log capture is shared by all cases, so the lines of the one before must go first.
    logs.clear();
    FakeOpusEncoder encoder{c.encode_failure};
    const auto result = io.run(http_attempt_chain(uploader(encoder), bytes_of(c.pcm), 16000, fresh.base_url(),
                                                  "trace-1", {"词"}, "zh", std::nullopt, c.force_pcm));
    const auto requests = fresh.requests("POST", "/asr");
    std::vector<std::string> formats;
    for (const auto& request : requests) {
      formats.push_back(upload_format_of(request));
    }
    EXPECT_EQ(formats, c.formats) << c.name;
    // Forced PCM bypasses the encoder. Otherwise it runs exactly once, whether it fails or not,
    // and the PCM retry does not encode again.
    EXPECT_EQ(encoder.calls->size(), c.force_pcm ? 0u : 1u) << c.name;
    if (c.success_opus) {
      // The message is built only when the assertion fails, so error() is not called on a result
      // that holds a value.
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().to_runtime_message();
      EXPECT_EQ(result->opus, *c.success_opus) << c.name;
      EXPECT_EQ(result->result, (AsrFinalResult{"好的", "p", std::nullopt, std::nullopt, std::nullopt})) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().to_runtime_message(), c.message) << c.name;
    }
    std::vector<std::string> retry_lines;
    for (const auto& line : logs.lines()) {
      // Only the lines about a skipped encoding or a retry are compared. The POST lines contain
      // the proxy's port, which a fixed table cannot name.
      if (line.find("opus_encode_skipped") != std::string::npos ||
          line.find("opus_http_retry_pcm") != std::string::npos) {
        retry_lines.push_back(line);
      }
      EXPECT_THAT(line, ::testing::Not(HasSubstr("秘密"))) << c.name;
    }
    EXPECT_EQ(retry_lines, c.retry_lines) << c.name;
    // Each request carries the whole recording in the codec it names.
    for (const auto& request : requests) {
      const auto body = nlohmann::json::parse(request.body);
      const auto audio = common::base64_decode(body["audio"].get<std::string>());
      ASSERT_TRUE(audio.has_value());
      // For PCM the decoded audio must equal the input byte for byte, also for the odd-length
      // recording that the encoder refused.
      const std::string expected = body["format"] == "ogg_opus" ? std::string(kFakeOgg) : std::string(c.pcm);
      EXPECT_EQ(std::string(audio->begin(), audio->end()), expected) << c.name;
      EXPECT_EQ(body["trace_id"], "trace-1");
      EXPECT_EQ(body["language"], "zh");
    }
  }
}

// Empty audio is refused before the chain does anything else: no encoder call, no request and no
// log line. The failure still gets a full message, with `none` for the status and the codec.
TEST_F(AsrHttpUploadTest, EmptyRecordingSendsNothing) {
  FakeOpusEncoder encoder;
  const auto result = chain("", encoder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_runtime_message(),
            "[asr-http] final_path=failed class=encode_skipped http_status=none sent_codec=none opus_attempted=false "
            "encode_error=empty_audio");
  EXPECT_TRUE(encoder.calls->empty());
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AsrHttpUploadTest, AnOpusUploadWithoutAnswerIsNotRetried) {
  // The one request counted once the chain has given up shows that the unanswered upload was not
  // followed by another.
  constexpr auto kUploadDeadline = talvoro::testing::kUnansweredRequestDeadline;
  // The proxy takes the request but leaves it unanswered, so only the uploader's timeout can end
  // the post.
  proxy.reply("POST", "/asr", {FakeReply::stalled()});
  // The upload's own deadline must end it: the test's bound only keeps a lost deadline from hanging.
  const std::optional<AsrHttpChainResult> bounded =
      io.run_within(http_attempt_chain(uploader({}, kUploadDeadline), bytes_of("pcm!"), 16000, proxy.base_url(),
                                       "trace-1", {"词"}, "zh", std::nullopt, false),
                    [&] { proxy.server().stop(); }, talvoro::testing::bound_after(kUploadDeadline));
  // An empty optional means that the chain had not ended by the test's bound; it must be ruled out
  // before the result is read.
  ASSERT_TRUE(bounded.has_value()) << talvoro::testing::kDeadlineLostAfterIt;
  const AsrHttpChainResult& result = *bounded;
  ASSERT_FALSE(result.has_value());
  // A missed deadline counts as a network failure without a status. The codec stays `opus` because
  // no PCM upload came after it, unlike after a server error.
  EXPECT_EQ(result.error().to_runtime_message(),
            "[asr-http] final_path=failed class=network http_status=none sent_codec=opus opus_attempted=true "
            "encode_error=none");
  EXPECT_EQ(proxy.requests("POST", "/asr").size(), 1u);
}

TEST_F(AsrHttpUploadTest, UnreachableServiceIsANetworkFailureOfThePcmUpload) {
  const testing::RefusedPort refused;
  // PCM is forced, so the refused connection hits the PCM upload directly and `opus_attempted`
  // stays false.
  const auto result = io.run(http_attempt_chain(uploader(), bytes_of("pcm!"), 16000, refused.base_url(), std::nullopt,
                                                {}, "", std::nullopt, true));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_runtime_message(),
            "[asr-http] final_path=failed class=network http_status=none sent_codec=pcm opus_attempted=false "
            "encode_error=none");
}

TEST(AsrHttpAttemptErr, RuntimeMessageCarriesOnlyARegisteredCode) {
  AsrHttpAttemptErr error;
  error.failure_class = AsrHttpFailureClass::Upstream;
  error.http_status = 302;
  error.sent_codec = "pcm";
  error.opus_attempted = true;
  error.encode_error = "invalid_pcm";
  // The code is trimmed and checked when the message is built, whatever the field holds: "
  // ERR_ASR_003 " is shown without its blanks and "ERR_ASR_3" not at all. The expected part begins
  // with its own space, so that a message without a code has no doubled one.
  for (const auto& [code, shown] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{{std::nullopt, ""},
                                                                       {"ERR_ASR_003", " [ERR_ASR_003]"},
                                                                       {" ERR_ASR_003 ", " [ERR_ASR_003]"},
                                                                       {"ERR_ASR_3", ""}}) {
    error.registered_code = code;
    EXPECT_EQ(error.to_runtime_message(),
              fmt::format("[asr-http] final_path=failed{} class=upstream http_status=302 sent_codec=pcm "
                          "opus_attempted=true encode_error=invalid_pcm",
                          shown));
  }
  // The fallback's retry data names the provider, sets the source to "auto_fallback" and marks the
  // upload as a retry.
  EXPECT_EQ(AsrHttpRetryMeta::auto_fallback("doubao_flash_http"),
            (AsrHttpRetryMeta{"doubao_flash_http", "auto_fallback", true}));
  EXPECT_EQ(opus_codec::build_pcm_http_payload(std::vector<std::uint8_t>(6400, 0), 16000).format, "pcm_16000_mono");
}

TEST(OggOpusUploadEncoder, GivesTheOggStreamOrTheEncodersFailureLabel) {
  const auto encode = ogg_opus_upload_encoder();
  // 3200 zero bytes are 1600 samples of 16 bits, or 100 ms of silence at 16000 Hz mono.
  const auto encoded = encode(std::vector<std::uint8_t>(3200, 0), 16000);
  ASSERT_TRUE(encoded.has_value());
  // Fatal, because the next line reads the first four bytes.
  ASSERT_GE(encoded->size(), 4u);
  // Every Ogg page starts with these four letters.
  EXPECT_EQ(std::string(encoded->begin(), encoded->begin() + 4), "OggS");
  // Three bytes are not a whole number of 16-bit samples.
  EXPECT_EQ(encode(std::vector<std::uint8_t>(3, 0), 16000), std::unexpected(std::string("invalid_pcm")));
  // The same PCM was accepted above, so the sample rate alone causes this refusal.
  EXPECT_EQ(encode(std::vector<std::uint8_t>(3200, 0), 48000),
            std::unexpected(std::string("unsupported_sample_rate")));
}

}  // namespace
}  // namespace talvoro::core
