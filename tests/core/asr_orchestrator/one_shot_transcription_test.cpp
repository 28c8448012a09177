/*
 * Runs the orchestrator end to end against two local fake servers and checks uploads, results,
 * error texts and log lines. A test builds an orchestrator from the fixture, queues a recording on
 * a channel, runs the transcription, then reads back what the servers received and what was
 * logged. Without a key the audio goes to the voice service, with a key to the listen server, and
 * MOCK_ASR set to exactly "1" overrides both. Received requests add up within a test, so loops
 * compare running totals but clear the log for each case. The last tests cover unconfigured
 * streaming and the rewrite prewarm request.
 */
#include "core/asr_orchestrator/one_shot_transcription.hpp"
#include "core/asr_orchestrator/service_asr_orchestrator.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/channel.hpp"
#include "core/audio_preprocessor/resample.hpp"
#include "core/opus_codec/opus_test_helpers.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "support/fake_environment.hpp"
#include "support/test_credentials.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/ogg_opus_reader.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {
using namespace std::chrono_literals;
using talvoro::testing::FakeReply;
using talvoro::testing::FakeVoiceProxy;
using talvoro::testing::TestRequest;
using talvoro::testing::upload_format_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Environment = std::map<std::string, std::string, std::less<>>;

// These three values contain Chinese text that no fixed log message uses, so finding one in a log
// line means that private data got there.
constexpr std::string_view kKey = "dg-key-秘钥";
constexpr std::string_view kTerm = "秘密词";
constexpr std::string_view kRecognised = "识别结果";

// 10 silent frames of 20 ms, 50 of a constant level, 15 silent: 1.5 s at 48 kHz.
std::vector<float> burst_48k() {
  std::vector<float> samples(9600, 0.0f);
  samples.insert(samples.end(), 48000, 0.25f);
  samples.insert(samples.end(), 14400, 0.0f);
  return samples;
}

// Recovers the uploaded audio bytes from the JSON body. The request must have a string "audio"
// field, because operator[] on a const json has undefined behaviour for a missing key.
std::vector<std::uint8_t> audio_of(const TestRequest& request) {
  const auto body = nlohmann::json::parse(request.body);
  return common::base64_decode(body["audio"].get<std::string>()).value();
}

// Holds the servers, log capture and clock that one test shares between its orchestrators. Google
// Test builds a new fixture for each test, so requests and log lines do not carry over from one
// test to the next.
class OneShotTranscriptionTest : public ::testing::Test {
 protected:
  ServiceAsrOrchestrator orchestrator(Environment env = {}, AsrOrchestratorTimings timings = {}) {
    http::HttpClientOptions options;
    // The listen server's certificate is issued by the fixture's own authority, so the client has
    // to be given that root before a TLS connection to it can succeed.
    options.extra_root_certificates_pem.push_back(authority.certificate_pem());
    auto client = http::HttpClient::create(io.executor(), std::move(options));
    // An ASSERT macro returns without a value and would not compile in a function that returns an
    // orchestrator, hence EXPECT here and in request().
    EXPECT_TRUE(client.has_value());
    AsrOrchestratorDependencies deps{std::move(*client), talvoro::testing::test_proxy_credentials()};
    deps.env = talvoro::testing::fake_environment(std::move(env));
    deps.deepgram_listen_address = listen.base_url() + "/v1/listen";
    // The orchestrator gets a pointer to the fixture's clock, so it must not outlive the fixture.
    deps.clock = &clock;
    deps.timings = timings;
    return ServiceAsrOrchestrator(std::move(deps));
  }

  // The recording as a capture delivers it: frames of 10 ms on a channel that ends with the capture.
  TranscriptionRequest request(std::span<const float> samples, std::uint32_t rate,
                               std::optional<std::string> key = std::nullopt) {
    // 480 samples at 48 kHz, 160 at 16 kHz. The lower bound of 1 keeps the loop below advancing,
    // and the division valid, for a rate under 100.
    const std::size_t frame = std::max<std::size_t>(rate / 100, 1);
    // Nothing reads the channel while it is being filled, so it must hold the complete recording:
    // the division rounds down, and the 2 extra places cover a short last frame. 3200 samples at
    // 16 kHz are 20 frames in a channel of 22.
    auto channel = common::make_channel<AudioFrame>(samples.size() / frame + 2);
    for (std::size_t at = 0; at < samples.size(); at += frame) {
      const auto part = samples.subspan(at, std::min(frame, samples.size() - at));
      EXPECT_TRUE(channel.sender.try_send(AudioFrame(part.begin(), part.end())).has_value());
    }
    // Just the receiver is moved out. The sender is destroyed with the local channel on return,
    // after all frames have been queued, and that ends the recording.
    TranscriptionRequest made{std::move(channel.receiver)};
    made.capture_rate = rate;
    made.base_url = proxy.base_url();
    made.trace_id = "trace-1";
    made.hotwords = {std::string(kTerm), "Talvoro"};
    made.language = "zh";
    made.byok_key = std::move(key);
    // Comes back as dropped_frames=3 in the statistics line.
    made.dropped_frames = std::make_shared<std::atomic<std::uint64_t>>(3);
    return made;
  }

  // Leaving out the key selects the voice service; passing one selects the listen server, unless
  // the mock is switched on.
  AsrResult transcribe(ServiceAsrOrchestrator& asr, std::span<const float> samples, std::uint32_t rate,
                       std::optional<std::string> key = std::nullopt) {
    return io.run(asr.run_transcription(request(samples, rate, std::move(key))));
  }

  // Keeps the log order, which the tests rely on: the statistics line is at index 0 and the
  // audio-dsp line at index 1.
  std::vector<std::string> summary_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : logs.lines()) {
      if (line.starts_with("[asr] audio_stats") || line.starts_with("[audio-dsp]")) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Whether any log line holds the key, a dictionary term or the recognised text.
  void expect_nothing_private_logged() const {
    for (const auto& line : logs.lines()) {
      EXPECT_THAT(line, Not(HasSubstr(kKey)));
      EXPECT_THAT(line, Not(HasSubstr(kTerm)));
      EXPECT_THAT(line, Not(HasSubstr(kRecognised)));
      // In a listen URL the term would be percent-encoded and slip past the plain text check
      // above, so the parameter name is looked for as well.
      EXPECT_THAT(line, Not(HasSubstr("keyterm")));
    }
  }

  // Has to be declared before `listen`, whose initialiser asks it for a certificate.
  talvoro::testing::TestCertificateAuthority authority;
  talvoro::testing::LogCapture logs;
  FakeVoiceProxy proxy;                                   // the voice service, plain HTTP
  FakeVoiceProxy listen{authority.issue_for_loopback()};  // the bring-your-own-key listen interface
  talvoro::testing::ManualClock clock;
  // Declared last and therefore destroyed first, while the clock, the servers and the log capture
  // still exist.
  talvoro::testing::IoThread io;
};

TEST_F(OneShotTranscriptionTest, StatisticsLineDescribesTheRecordingAtTheCaptureRate) {
  proxy.reply("POST", "/asr", {FakeReply::json(fmt::format(R"({{"text":"{}","provider":"fake"}})", kRecognised))});
  auto asr = orchestrator();
  const auto samples = burst_48k();
  const auto result = transcribe(asr, samples, 48000);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (AsrFinalResult{std::string(kRecognised), "fake", std::nullopt, std::nullopt, std::nullopt}));

  const auto lines = summary_lines();
  ASSERT_EQ(lines.size(), 2u);
  // RMS is sqrt(0.0625 * 48000 / 72000) = 0.2041, and 50 of 75 frames are voiced. These figures
  // describe the capture at 48 kHz, but audio_kb describes the resampled audio: 24000 samples of 2
  // bytes are 48000 bytes, and 48000 / 1024 rounds down to 46.
  EXPECT_EQ(lines[0],
            "[asr] audio_stats trace=trace-1 total_pcm_ms=1500 sample_rate=48000 total_samples=72000 rms=0.2041 "
            "peak=0.2500 voiced_ratio=0.667 first_voice_ms=200 last_voice_ms=1200 leading_silence_ms=200 "
            "trailing_silence_ms=300 dropped_frames=3 audio_kb=46 asr_provider=fake error_code=none");
  // Gain control is on by default. Its figures are checked for their number of decimals alone, not
  // for their values.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(R"(\[audio-dsp\] agc_enabled=true pre_rms=[0-9]+\.[0-9]{4} )"
                                                R"(post_rms=[0-9]+\.[0-9]{4} avg_gain=[0-9]+\.[0-9]{3} )"
                                                R"(noise_est=[0-9]+\.[0-9]{4})"));
  // text_len counts characters, not bytes: the four characters take 12 bytes in UTF-8.
  EXPECT_TRUE(logs.contains("[asr] result received: text_len=4, provider=fake"));
  expect_nothing_private_logged();
}

TEST_F(OneShotTranscriptionTest, UploadIsTheRecordingAtSixteenKilohertzWithoutSilencePads) {
  // Raw PCM can be compared sample by sample, and with gain control off the uploaded level still
  // follows the input.
  auto asr = orchestrator({{"ASR_STREAM_CODEC", "pcm"}, {"ASR_INPUT_AGC", "off"}});
  // A sweep from the first sample on: a pad in front would shift it, one at the end would lengthen it.
  const auto input = talvoro::testing::sweep(200, 3000, 0.3f, 48000, 48000);
  ASSERT_TRUE(transcribe(asr, input, 48000).has_value());
  const auto requests = proxy.requests("POST", "/asr");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(upload_format_of(requests[0]), "pcm_16000_mono");
  const auto body = audio_of(requests[0]);
  // One second of input must stay exactly one second: 16000 samples of 2 bytes. A pad at either
  // end would show up here as extra length.
  ASSERT_EQ(body.size(), 16000u * 2);
  const auto expected = talvoro::testing::to_i16(resample_linear_to_target(input, 48000, 16000));
  EXPECT_GT(talvoro::testing::correlation(talvoro::testing::from_i16le_bytes(body), expected), 0.99);
  EXPECT_THAT(summary_lines()[1], HasSubstr("agc_enabled=false"));
}

TEST_F(OneShotTranscriptionTest, ServiceGetsOggOpusFirstThenPcmOfTheSameRecording) {
  // The replies are used in order: the 500 answers the Opus upload and leads to a second upload,
  // which gets the text.
  proxy.reply("POST", "/asr", {FakeReply::json(R"({"error":"x","code":"ERR_ASR_003"})", 500),
                               FakeReply::json(R"({"text":"好","provider":"p2"})")});
  auto asr = orchestrator();
  const auto input = talvoro::testing::sine_wave(440, 0.3f, 16000, 16000);
  const auto result = transcribe(asr, input, 16000);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->provider, "p2");

  const auto requests = proxy.requests("POST", "/asr");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(upload_format_of(requests[0]), "ogg_opus");
  EXPECT_EQ(upload_format_of(requests[1]), "pcm_16000_mono");
  const auto pcm = audio_of(requests[1]);
  // The input is already at 16 kHz, so the PCM fallback has one 16-bit value for each input
  // sample. The first upload must decode to the same length, which shows that both carry the full
  // recording.
  ASSERT_EQ(pcm.size(), input.size() * 2);
  const auto decoded = talvoro::testing::decode_ogg_opus(audio_of(requests[0]));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->samples.size(), input.size());
  // The encoder's leading zeros delay the audio by its look-ahead.
  EXPECT_GT(talvoro::testing::correlation(talvoro::testing::from_i16le_bytes(pcm), decoded->samples,
                                          talvoro::testing::library_lookahead()),
            0.9);
  // Both uploads carry the same terms, language and token, and nothing in the body marks the
  // second one as a retry.
  for (const auto& request : requests) {
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_FALSE(body.contains("trace_id"));
    EXPECT_FALSE(body.contains("is_retry"));
    EXPECT_FALSE(body.contains("retry_source"));
    EXPECT_EQ(body["hotwords"], nlohmann::json::array({std::string(kTerm), "Talvoro"}));
    EXPECT_EQ(body["language"], "zh");
    EXPECT_EQ(request.header("X-Voice-Token"), "machine-token-1");
  }
  expect_nothing_private_logged();
}

TEST_F(OneShotTranscriptionTest, FailedServiceUploadGivesTheChainTextAndItsCodeInTheSummary) {
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::vector<float> samples;
    std::string error;
    std::string summary_tail;
  };
  const auto tone = talvoro::testing::sine_wave(440, 0.3f, 16000, 3200);
  // A code in the service's reply appears in brackets in the error and again in the summary.
  // Without one the brackets are left out and the summary says "unknown". An empty recording fails
  // before encoding, so it has neither an HTTP status nor a sent codec.
  const Case cases[] = {
      {"registered code",
       {FakeReply::json(R"({"error":"秘密","code":"ERR_ASR_003"})", 500)},
       tone,
       "[asr-http] final_path=failed [ERR_ASR_003] class=server http_status=500 sent_codec=pcm opus_attempted=false "
       "encode_error=none",
       "asr_provider=proxy error_code=ERR_ASR_003"},
      {"no code",
       {FakeReply::text("秘密", 502)},
       tone,
       "[asr-http] final_path=failed class=server http_status=502 sent_codec=pcm opus_attempted=false "
       "encode_error=none",
       "asr_provider=proxy error_code=unknown"},
      {"empty recording",
       {},
       {},
       "[asr-http] final_path=failed class=encode_skipped http_status=none sent_codec=none opus_attempted=false "
       "encode_error=empty_audio",
       "asr_provider=proxy error_code=unknown"},
  };
  for (const auto& c : cases) {
    // The summary lines are read by index, so lines from the previous case must be gone.
    logs.clear();
    if (!c.replies.empty()) {
      proxy.reply("POST", "/asr", c.replies);
    }
    // With the codec set to pcm there is no second format to fall back to, so a 500 or 502 ends
    // the run after one upload. That is why the two answered cases add up to two requests at the
    // end.
    auto asr = orchestrator({{"ASR_STREAM_CODEC", "pcm"}});
    const auto result = transcribe(asr, c.samples, 16000);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    const auto lines = summary_lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_THAT(lines[0], ::testing::EndsWith(c.summary_tail)) << c.name;
    // The marker is in the body of the service's reply, which must not be copied into the log.
    for (const auto& line : logs.lines()) {
      EXPECT_THAT(line, Not(HasSubstr("秘密"))) << c.name;
    }
  }
  EXPECT_EQ(proxy.requests("POST", "/asr").size(), 2u);  // the empty recording sent nothing
}

TEST_F(OneShotTranscriptionTest, MockAnswersOnlyForExactlyOne) {
  struct Case {
    Environment env;
    std::optional<std::string> mock_text;  // none: the service answered
    std::string mock_line;
  };
  // The switch is compared without trimming, so " 1" does not count. A mock text of nothing but
  // whitespace, including the wide space U+3000, gives the default text, while any other text is
  // returned untrimmed: "  好  " keeps its four spaces and counts 5 characters. The 4800 in the log
  // line is the number of samples, although they arrive as ten channel frames of 480.
  const Case cases[] = {
      {{{"MOCK_ASR", "1"}}, "这是一段测试语音输入", "[asr] Mock 模式: 消费了 4800 帧，返回文本（len=10cp）"},
      {{{"MOCK_ASR", "1"}, {"MOCK_ASR_TEXT", " \u3000 "}},
       "这是一段测试语音输入",
       "[asr] Mock 模式: 消费了 4800 帧，返回文本（len=10cp）"},
      {{{"MOCK_ASR", "1"}, {"MOCK_ASR_TEXT", "  好  "}}, "  好  ", "[asr] Mock 模式: 消费了 4800 帧，返回文本（len=5cp）"},
      {{{"MOCK_ASR", "true"}}, std::nullopt, ""},
      {{{"MOCK_ASR", "mock"}}, std::nullopt, ""},
      {{{"MOCK_ASR", " 1"}}, std::nullopt, ""},
      {{{"MOCK_ASR", "0"}, {"MOCK_ASR_TEXT", "x"}}, std::nullopt, ""},
  };
  const auto samples = talvoro::testing::sine_wave(440, 0.3f, 48000, 4800);
  std::size_t service_requests = 0;
  for (const auto& c : cases) {
    logs.clear();
    auto asr = orchestrator(c.env);
    // The key is passed in all cases, so the mock rows also show that the mock comes before the
    // listen server.
    const auto result = transcribe(asr, samples, 48000, std::string(kKey));
    ASSERT_TRUE(result.has_value()) << result.error();
    if (c.mock_text) {
      EXPECT_EQ(*result, (AsrFinalResult{*c.mock_text, "mock", std::nullopt, std::nullopt, std::nullopt}));
      const auto lines = logs.lines();
      // The mock still drains and measures the recording, so both summary lines come before its
      // own. 4800 samples at 48 kHz become 1600 at 16 kHz, which is 3200 bytes, or 3 in audio_kb.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_THAT(lines[0], ::testing::EndsWith("dropped_frames=3 audio_kb=3 asr_provider=mock error_code=none"));
      EXPECT_THAT(lines[1], ::testing::StartsWith("[audio-dsp] "));
      EXPECT_EQ(lines[2], c.mock_line);
    } else {
      // Not the mock: the key given here sends the recording to the listen interface.
      EXPECT_EQ(result->provider, "deepgram-byok");
      ++service_requests;
    }
    // This is a running total: it stays the same for a mock row and grows by one for the others.
    EXPECT_EQ(listen.requests().size(), service_requests);
  }
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(OneShotTranscriptionTest, DeepgramRequestCarriesTheKeyTermsAndRawPcm) {
  listen.reply("POST", "/v1/listen", {FakeReply::json(FakeVoiceProxy::listen_transcript(kRecognised))});
  auto asr = orchestrator({{"ASR_STREAM_CODEC", "pcm"}});
  const auto samples = burst_48k();
  const auto result = transcribe(asr, samples, 48000, std::string(kKey));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result,
            (AsrFinalResult{std::string(kRecognised), "deepgram-byok", std::nullopt, std::nullopt, std::nullopt}));

  const auto requests = listen.requests();
  ASSERT_EQ(requests.size(), 1u);
  const TestRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  // The dictionary terms are sent in the order of the request's hotwords, after the fixed
  // settings.
  EXPECT_EQ(sent.target,
            "/v1/listen?model=nova-2&language=zh&punctuate=true&sample_rate=16000&encoding=linear16&channels=1"
            "&keyterm=%E7%A7%98%E5%AF%86%E8%AF%8D%3A2&keyterm=Talvoro%3A2");
  EXPECT_EQ(sent.header("Authorization"), fmt::format("Token {}", kKey));
  EXPECT_EQ(sent.header("Content-Type"), "audio/raw");
  // The voice service's token belongs to the proxy and must not be sent to the listen address.
  EXPECT_EQ(sent.header("X-Voice-Token"), std::nullopt);
  // 72000 samples at 48 kHz become 24000 at 16 kHz, 2 bytes each, sent as they are and without
  // base64.
  EXPECT_EQ(sent.body.size(), 24000u * 2);

  // The same conditioned audio the voice service would get.
  ASSERT_TRUE(transcribe(asr, samples, 48000).has_value());
  const auto service = proxy.requests("POST", "/asr");
  ASSERT_EQ(service.size(), 1u);
  const auto pcm = audio_of(service[0]);
  EXPECT_EQ(sent.body, std::string(pcm.begin(), pcm.end()));

  const auto port = listen.server().port();
  EXPECT_TRUE(logs.contains("[asr] BYOK 模式: 直连 Deepgram (post-resample to 16k)"));
  // The address is logged without its query, which is where the dictionary terms are. The size is
  // 48000 / 1024, rounded down.
  EXPECT_TRUE(logs.contains(fmt::format("[asr-byok] POST https://127.0.0.1:{}/v1/listen (46KB audio)", port)));
  EXPECT_TRUE(logs.contains("[asr-byok] result received: text_len=4, provider=deepgram-byok"));
  EXPECT_THAT(summary_lines()[0], ::testing::EndsWith("asr_provider=deepgram-byok error_code=none"));
  expect_nothing_private_logged();
}

TEST_F(OneShotTranscriptionTest, DeepgramRepliesAndFailuresBecomeTextsWithoutPrivateParts) {
  // Only the unanswered row waits for the request's deadline, so only it has one short enough to wait
  // for; a row that expects an answer keeps the default, which a sanitizer on a loaded machine never
  // reaches.
  constexpr auto kAnswered = OneShotTimings{}.deepgram_timeout;
  constexpr auto kUnanswered = talvoro::testing::kUnansweredRequestDeadline;
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<std::string> text;  // none: fails with `error`
    std::string error;
    std::chrono::milliseconds deadline = kAnswered;
  };
  // The error replies repeat the key and a term on purpose. The expected messages contain just the
  // length of this body.
  const std::string unread_body = fmt::format(R"({{"err":"{} {}"}})", kKey, kTerm);
  // payload_len counts bytes: the two Chinese characters of "not json" make 6. An empty transcript
  // is a success, not an error. The redirect is not followed; its 302 is reported as an upstream
  // failure.
  const Case cases[] = {
      {"transcript", FakeReply::json(FakeVoiceProxy::listen_transcript("好")), "好", ""},
      {"empty channels", FakeReply::json(R"({"results":{"channels":[]}})"), "", ""},
      {"no results", FakeReply::json(R"({"metadata":{}})"), "", ""},
      {"results without channels", FakeReply::json(R"({"results":{}})"), std::nullopt,
       "[asr-byok] invalid response parse_class=Data payload_len=14"},
      {"not json", FakeReply::text("秘密"), std::nullopt,
       "[asr-byok] invalid response parse_class=Syntax payload_len=6"},
      {"truncated", FakeReply::json(R"({"results":)"), std::nullopt,
       "[asr-byok] invalid response parse_class=Eof payload_len=11"},
      {"unauthorised", FakeReply::json(unread_body, 401), std::nullopt,
       fmt::format("[asr-byok] Deepgram failure status=401 class=auth payload_len={}", unread_body.size())},
      {"server", FakeReply::json(unread_body, 503), std::nullopt,
       fmt::format("[asr-byok] Deepgram failure status=503 class=server payload_len={}", unread_body.size())},
      {"client", FakeReply::json("", 400), std::nullopt,
       "[asr-byok] Deepgram failure status=400 class=client payload_len=0"},
      {"redirect", FakeReply{talvoro::testing::TestResponse::redirect("https://127.0.0.1:1/")}, std::nullopt,
       "[asr-byok] Deepgram failure status=302 class=upstream payload_len=0"},
      {"no answer", FakeReply::stalled(), std::nullopt, "[asr-byok] HTTP 请求失败: timeout: read timed out",
       kUnanswered},
  };
  const auto samples = talvoro::testing::sine_wave(440, 0.3f, 16000, 1600);
  for (const auto& c : cases) {
    logs.clear();
    listen.reply("POST", "/v1/listen", {c.reply});
    AsrOrchestratorTimings timings;
    timings.one_shot.deepgram_timeout = c.deadline;
    auto asr = orchestrator({}, timings);
    // Only the request's own deadline ends the unanswered case; the test's bound, past that deadline,
    // keeps a lost one from hanging the run.
    const std::optional<AsrResult> bounded =
        io.run_within(asr.run_transcription(request(samples, 16000, std::string(kKey))),
                      [&] { listen.server().stop(); }, talvoro::testing::bound_after(c.deadline));
    ASSERT_TRUE(bounded.has_value()) << c.name << ": " << talvoro::testing::kDeadlineLostAfterIt;
    const AsrResult& result = *bounded;
    if (c.text) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, (AsrFinalResult{*c.text, "deepgram-byok", std::nullopt, std::nullopt, std::nullopt}))
          << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      // The listen server's failures have no code that the summary could show, so it says
      // "unknown" for all of them.
      EXPECT_THAT(summary_lines()[0], ::testing::EndsWith("asr_provider=deepgram-byok error_code=unknown")) << c.name;
    }
    for (const auto& line : logs.lines()) {
      EXPECT_THAT(line, Not(HasSubstr(kKey))) << c.name;
      EXPECT_THAT(line, Not(HasSubstr(kTerm))) << c.name;
    }
  }
  // A failed listen request does not fall back to the voice service.
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(OneShotTranscriptionTest, KeyNeverLeavesOverPlainHttpOrToNobody) {
  const testing::RefusedPort refused;
  struct Case {
    std::string address;
    std::string error_start;
  };
  // The first address is the plain HTTP proxy itself, so a request sent in spite of the scheme
  // would be recorded there and found by the check after the loop. The second is https on a port
  // that refuses connections.
  const Case cases[] = {
      {proxy.base_url() + "/v1/listen", "[asr-byok] URL 构建失败: not an https address"},
      {"https://127.0.0.1:" + std::to_string(refused.port()) + "/v1/listen", "[asr-byok] HTTP 请求失败: connect: "},
  };
  for (const auto& c : cases) {
    // No extra root certificate is needed here, since neither case gets as far as a TLS handshake.
    http::HttpClientOptions options;
    auto client = http::HttpClient::create(io.executor(), std::move(options));
    ASSERT_TRUE(client.has_value());
    AsrOrchestratorDependencies deps{std::move(*client), talvoro::testing::test_proxy_credentials()};
    deps.env = talvoro::testing::fake_environment({});
    deps.deepgram_listen_address = c.address;
    ServiceAsrOrchestrator asr(std::move(deps));
    const auto samples = talvoro::testing::sine_wave(440, 0.3f, 16000, 1600);
    const auto result = transcribe(asr, samples, 16000, std::string(kKey));
    ASSERT_FALSE(result.has_value()) << c.address;
    EXPECT_THAT(result.error(), ::testing::StartsWith(c.error_start)) << c.address;
    EXPECT_THAT(result.error(), Not(HasSubstr(kKey)));
    EXPECT_THAT(result.error(), Not(HasSubstr(kTerm)));
  }
  EXPECT_TRUE(proxy.requests().empty());
  expect_nothing_private_logged();
}

TEST_F(OneShotTranscriptionTest, WithoutAStreamingRunTheStreamingCallsFail) {
  auto asr = orchestrator();
  auto preconnect = asr.begin_streaming_preconnect_with_context(proxy.base_url(), "trace-1", {}, {});
  // Even without streaming set up the caller gets a handle rather than null, and can abort it.
  ASSERT_NE(preconnect, nullptr);
  preconnect->abort();
  // Takes just the frame channel out of a request that was made without samples. The run must fail
  // with the fixed text and send nothing to the proxy.
  StreamingTranscriptionRequest streaming{request({}, 16000).frames};
  const auto result = io.run(asr.run_streaming_transcription_with_context(std::move(streaming)));
  EXPECT_EQ(result, AsrResult(std::unexpected(std::string("streaming recognition is not configured"))));
  EXPECT_TRUE(proxy.requests().empty());
}

// Adds nothing to the fixture; it exists because Google Test names a suite after its fixture
// class.
class RewritePrewarmTest : public OneShotTranscriptionTest {};

TEST_F(RewritePrewarmTest, PostsAnEmptyRequestAndLogsTheStatusWhateverItIs) {
  // The service takes 1234 ms of the test's clock to answer.
  proxy.server().route("POST", "/rewrite/prewarm", [this](const TestRequest&) {
    // The clock moves while the request is being handled, between the orchestrator's start and end
    // readings, so elapsed_ms is exactly 1234 however fast the machine is.
    clock.advance(1234ms);
    return talvoro::testing::TestResponse::text("秘密 not read", 503);
  });
  auto asr = orchestrator();
  // Both trailing slashes must go before the path is added, otherwise the target would be
  // "///rewrite/prewarm".
  io.run(asr.trigger_rewrite_prewarm(proxy.base_url() + "//", "trace-9"));
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/rewrite/prewarm");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].header("X-Voice-Token"), "machine-token-1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer user-token-1");
  // A 503 is logged as done, because any answer completes the prewarm. ElementsAre matches the
  // complete log, so a line that quoted the reply's body would fail the test.
  EXPECT_THAT(logs.lines(), ElementsAre("[rewrite-prewarm] triggered by first partial trace=trace-9",
                                        "[rewrite-prewarm] done trace=trace-9 status=503 elapsed_ms=1234"));
}

TEST_F(RewritePrewarmTest, FailuresAreClassifiedAndNotRetried) {
  const testing::RefusedPort refused;
  struct Case {
    std::string base_url;
    std::string failed_line;
  };
  // elapsed_ms is 0 even for the timeout: the elapsed time is read from the manual clock, which
  // nobody advances here, while the 200 ms deadline runs in real time.
  const Case cases[] = {
      {proxy.base_url(), "[rewrite-prewarm] failed trace=trace-9 elapsed_ms=0 class=timeout"},
      {refused.base_url(), "[rewrite-prewarm] failed trace=trace-9 elapsed_ms=0 class=connect"},
      {"not an address", "[rewrite-prewarm] failed trace=trace-9 elapsed_ms=0 class=other"},
  };
  proxy.reply("POST", "/rewrite/prewarm", {FakeReply::stalled()});
  AsrOrchestratorTimings timings;
  timings.rewrite_prewarm_timeout = 200ms;
  for (const auto& c : cases) {
    logs.clear();
    auto asr = orchestrator({}, timings);
    // The bound ends the run by stopping the proxy's server if the prewarm's own deadline never
    // fires.
    ASSERT_TRUE(io.run_within(asr.trigger_rewrite_prewarm(c.base_url, "trace-9"), [&] { proxy.server().stop(); }))
        << c.base_url << ": " << talvoro::testing::kDeadlineLost;
    EXPECT_THAT(logs.lines(), ElementsAre("[rewrite-prewarm] triggered by first partial trace=trace-9", c.failed_line))
        << c.base_url;
  }
  // The stalled request is the one that arrived, so the timeout was not retried. The other two
  // addresses do not lead to the proxy.
  EXPECT_EQ(proxy.requests("POST", "/rewrite/prewarm").size(), 1u);
}

}  // namespace
}  // namespace talvoro::core
