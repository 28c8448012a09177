// The streaming run end to end: synthetic capture frames on a channel, the real preprocessor, encoder,
// WebSocket client and HTTP upload, against the fake voice proxy on loopback.

#include "core/asr_orchestrator/streaming_recognition.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/async_runtime/spawn.hpp"
#include "common/base64.hpp"
#include "core/asr_orchestrator/service_asr_orchestrator.hpp"
#include "core/asr_orchestrator/streaming_preconnect.hpp"
#include "core/audio_capture/capture_markers.hpp"
#include "core/http_client/http_client.hpp"
#include "support/bytes.hpp"
#include "support/eventually.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/ogg_opus_reader.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {
namespace asio = boost::asio;
namespace step = talvoro::testing::asr_step;
namespace event = asr_stream_event;
using namespace std::chrono_literals;
using talvoro::testing::AsrStreamScript;
using talvoro::testing::FakeReply;
using talvoro::testing::FakeVoiceProxy;
using talvoro::testing::bytes_of;
using talvoro::testing::IoThread;
using talvoro::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The same rate as the stream's sample_rate, so the sample count survives preprocessing and the
// tests can compare what was sent with kRecordingSamples.
constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrameSamples = 160;      // 10 ms device buffers
constexpr std::size_t kRecordingSamples = 16800;  // 1.05 s: ten 100 ms chunks and a 50 ms last chunk
// The stream and the upload answer with different texts, so a result shows which way it came.
// Lengths in the logs count either characters or bytes: this text has 6 characters in 18 bytes,
// and kServerMessage has 4 characters in 12 bytes, which the logs show as message_len=12.
constexpr std::string_view kStreamText = "流式识别甲乙";
constexpr std::string_view kUploadText = "上传识别丙丁";
constexpr std::string_view kPartialText = "部分识别戊";
constexpr std::string_view kServerMessage = "配额秘密";  // what the service says besides its code
constexpr std::string_view kCloseReason = "关闭原因";

using Env = std::map<std::string, std::string, std::less<>>;

// Input with a signal in it. The correlation checks need one, and the case of a blank final
// without an upload needs its opposite, silent_recording.
std::vector<float> voiced_recording(std::size_t samples = kRecordingSamples) {
  return testing::sweep(200, 3000, 0.3f, kRate, samples);
}

std::vector<float> silent_recording() { return std::vector<float>(kRecordingSamples, 0.0f); }

std::string final_message(std::string_view text) { return FakeVoiceProxy::final_result(text, "p1"); }

// The usual session: take the start message, say ready, read the audio up to the finish, play the
// caller's steps, then stay open until the client closes. With no steps the service falls silent
// after the finish, which is how the final timeout is provoked.
AsrStreamScript answering(std::vector<talvoro::testing::AsrStreamStep> after_finish) {
  AsrStreamScript script{step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadUntilFinish{}};
  script.insert(script.end(), after_finish.begin(), after_finish.end());
  script.push_back(step::ReadUntilClosed{});
  return script;
}

// After the finish: `count` partials 100 ms apart (never 500 ms without an event), then the final.
std::vector<talvoro::testing::AsrStreamStep> partials_then_final(int count) {
  // The waits add up to the time for which the final is held back: 10 partials delay it by a
  // second, 40 by four seconds.
  std::vector<talvoro::testing::AsrStreamStep> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back(step::Wait{100ms});
    steps.push_back(step::SendText{FakeVoiceProxy::partial(kPartialText, false)});
  }
  steps.push_back(step::SendText{final_message(kStreamText)});
  return steps;
}

// Forwards a session's events but swallows its disconnects: what a session that simply stops
// reporting looks like to the run.
asio::awaitable<void> relay_without_disconnects(common::ChannelReceiver<AsrStreamEvent> from,
                                                common::ChannelSender<AsrStreamEvent> to) {
  // The loop ends when the session's own channel ends, or when the run has dropped its receiver
  // and a send fails. Either way the sender goes with the coroutine, so the run sees its event
  // channel close without having been told of a disconnect.
  while (auto next = co_await from.receive()) {
    if (std::holds_alternative<event::Disconnected>(*next)) {
      continue;
    }
    if (!co_await to.send(std::move(*next))) {
      co_return;
    }
  }
}

// Wraps a connector so that just the event side is rerouted. The session's handle is passed on
// untouched, so audio and the finish still go straight to the real client.
asio::awaitable<StreamConnectResult> connect_without_disconnects(StreamConnector inner, asio::any_io_executor executor,
                                                                 StreamConnectArgs args) {
  auto connected = co_await inner(std::move(args));
  if (!connected) {
    // A failed connect is handed back unchanged; there are no events to relay.
    co_return connected;
  }
  auto relay = common::make_channel<AsrStreamEvent>(kStreamEventCapacity);
  // Runs as a task of its own, because the connection has to be returned while the relay is still
  // forwarding.
  common::spawn_task(executor, relay_without_disconnects(std::move(connected->events), std::move(relay.sender)));
  co_return AsrStreamConnection{std::move(relay.receiver), std::move(connected->handle)};
}

// What a test varies about a run. The defaults describe an ordinary run with an early connect, the
// proxy's root address and the production timings that StreamingTimings starts with.
struct RunSetup {
  // Laid over the settings that recognition() starts from, so a name given here wins.
  Env env{};
  StreamingTimings timings{};
  AsrRequestContext context{};
  std::string base_path{};  // appended to the proxy's address
  bool preconnect = true;
  bool swallow_disconnects = false;
};

// Both ends of the frame channel. start() takes the receiver and leaves the sender with the test,
// which ends the capture by destroying it.
struct Capture {
  common::ChannelSender<AudioFrame> sender;
  AudioFrameReceiver receiver;
};

Capture make_capture() {
  // Wide enough to queue a whole recording before anyone reads: 16800 samples make 105 frames, and
  // the longest recording here, 50400 samples, makes 315.
  auto channel = common::make_channel<AudioFrame>(65536);
  return Capture{std::move(channel.sender), std::move(channel.receiver)};
}

// Cuts the samples into device buffers, the last of which may be shorter: 25200 samples give 157
// full frames and one of 80 samples. ASSERT_TRUE leaves just this function, so the test goes on
// after a refused frame, though it is marked as failed.
void push(const common::ChannelSender<AudioFrame>& sender, std::span<const float> samples) {
  for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
    const auto frame = samples.subspan(at, std::min(kFrameSamples, samples.size() - at));
    ASSERT_TRUE(sender.try_send(AudioFrame(frame.begin(), frame.end())).has_value());
  }
}

// Owns the recognition and the request for as long as the run lasts, so the caller may let go of
// its own pointer right after spawning.
asio::awaitable<std::optional<AsrResult>> running(std::shared_ptr<const StreamingRecognition> recognition,
                                                  StreamingTranscriptionRequest request) {
  co_return co_await recognition->run_streaming_transcription_with_context(std::move(request));
}

// The statistics line's fields; the run must print exactly one.
std::map<std::string, std::string> stats_fields(const LogCapture& logs) {
  // Splits the line at blanks and each word at its first equals sign. With no such line the map
  // stays empty and a later at() throws. Tests that run more than once have to clear the logs in
  // between, or the count of one fails.
  const auto lines = logs.with_prefix("[asr-stream] stats ");
  EXPECT_EQ(lines.size(), 1u);
  std::map<std::string, std::string> fields;
  if (lines.empty()) {
    return fields;
  }
  std::istringstream words(lines.front().substr(std::string_view("[asr-stream] stats ").size()));
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

// Logs may give lengths and error codes, but neither what was said nor what the service wrote.
// This looks at the lines captured since the last clear.
void expect_no_recognised_text_logged(const LogCapture& logs) {
  for (const auto& line : logs.lines()) {
    for (const std::string_view text : {kStreamText, kUploadText, kPartialText, kServerMessage, kCloseReason}) {
      EXPECT_THAT(line, Not(HasSubstr(text)));
    }
  }
}

std::vector<std::int16_t> samples_of(std::string_view bytes) {
  const auto raw = bytes_of(bytes);
  return testing::from_i16le_bytes(raw);
}

// The audio of one upload's body: the PCM itself, or the Ogg Opus stream decoded.
std::vector<std::int16_t> uploaded_samples(const testing::TestRequest& request) {
  // The body's own format field decides how the audio is read back. Audio that cannot be decoded
  // gives an empty vector, which then also fails the caller's comparison of sample counts.
  const auto body = nlohmann::json::parse(request.body);
  const auto audio = common::base64_decode(body.at("audio").get<std::string>());
  EXPECT_TRUE(audio.has_value());
  if (!audio) {
    return {};
  }
  if (body.at("format") == "ogg_opus") {
    const auto decoded = testing::decode_ogg_opus(*audio);
    // The error is read just when the expectation fails, since gtest evaluates the streamed
    // message on that branch alone.
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
    return decoded ? decoded->samples : std::vector<std::int16_t>{};
  }
  return testing::from_i16le_bytes(*audio);
}

// Wires a real StreamingRecognition to the fake proxy. recognition() builds it, start() launches a
// run while the test keeps control of the capture, and run() covers the plain case of a recording
// that is already complete.
class StreamingRunTest : public ::testing::Test {
 protected:
  StreamingRunTest() {
    // A default answer for the upload, with a text the streams do not use. The doubled braces are
    // fmt's escape for literal JSON braces.
    proxy.reply("POST", "/asr", {FakeReply::json(fmt::format(R"({{"text":"{}","provider":"fake"}})", kUploadText))});
  }

  std::shared_ptr<const StreamingRecognition> recognition(const RunSetup& setup) {
    auto client = AsrStreamClient::create(io.executor(), AsrStreamClientOptions{nullptr});
    EXPECT_TRUE(client.has_value());
    auto http = http::HttpClient::create(io.executor());
    EXPECT_TRUE(http.has_value());
    StreamConnector connect = stream_connector_of(std::move(*client));
    if (setup.swallow_disconnects) {
      // The coroutine receives copies of the connector and the executor, so it does not depend on
      // this lambda's captures while it is suspended.
      connect = [inner = std::move(connect), executor = io.executor()](StreamConnectArgs args) {
        return connect_without_disconnects(inner, executor, std::move(args));
      };
    }
    // Padding and gain control are off, so that neither adds samples nor changes the level. The
    // checks on sample counts and on the likeness to the recording rest on this; setup.env is
    // applied afterwards and may override it.
    Env env{{"ASR_LEAD_SILENCE_PAD_MS", "0"}, {"ASR_TAIL_SILENCE_PAD_MS", "0"}, {"ASR_INPUT_AGC", "0"}};
    for (const auto& [name, value] : setup.env) {
      env[name] = value;
    }
    // The callback gets shared copies instead of this. records_ and its mutex are declared after
    // io and so destroyed before it; the copies keep both alive for a callback still held by a
    // run.
    auto records = records_;
    auto records_mutex = records_mutex_;
    return std::make_shared<const StreamingRecognition>(StreamingRecognitionParts{
        .executor = io.executor(),
        .connect = std::move(connect),
        .uploader = AsrHttpUploader{std::move(*http), nullptr, ogg_opus_upload_encoder()},
        .env = talvoro::testing::fake_environment(std::move(env)),
        .timings = setup.timings,
        .record_audio_pipeline =
            [records, records_mutex](const AudioPipelineRecord& record) {
              std::lock_guard lock(*records_mutex);
              records->push_back(record);
            },
    });
  }

  std::string base_url(const RunSetup& setup) const { return proxy.base_url() + setup.base_path; }

  // Starts a run over `capture`; the test feeds the frames and ends the capture.
  std::future<std::optional<AsrResult>> start(const RunSetup& setup, Capture& capture,
                                              std::shared_ptr<StablePartialSlot> slot = nullptr,
                                              std::shared_ptr<CaptureMarkers> markers = nullptr,
                                              std::shared_ptr<std::atomic<std::uint64_t>> dropped = nullptr) {
    // The order matters: the request is filled first because the early connect is started from its
    // address, trace id and hotwords. Both therefore describe the same session, and the run can
    // take over the connection.
    auto recognizer = recognition(setup);
    StreamingTranscriptionRequest request{.frames = std::move(capture.receiver),
                                          .capture_rate = kRate,
                                          .base_url = base_url(setup),
                                          .trace_id = "trace-s1",
                                          .hotwords = {"词一"},
                                          .context = setup.context};
    if (setup.preconnect) {
      request.preconnect = recognizer->begin_streaming_preconnect_with_context(request.base_url, request.trace_id,
                                                                              request.hotwords, setup.context);
    }
    request.stable_partial = std::move(slot);
    request.markers = std::move(markers);
    request.dropped_frames = std::move(dropped);
    // The recognizer moves into the coroutine, which becomes its owner. The returned future also
    // carries an exception out of the run, which get() rethrows in the test.
    return asio::co_spawn(io.executor(), running(std::move(recognizer), std::move(request)), asio::use_future);
  }

  // A whole recording, already captured, through one run.
  AsrResult run(const RunSetup& setup, const std::vector<float>& recording,
                std::shared_ptr<StablePartialSlot> slot = nullptr, std::shared_ptr<CaptureMarkers> markers = nullptr,
                std::shared_ptr<std::atomic<std::uint64_t>> dropped = nullptr) {
    // The frames are queued and the sender is destroyed before the run starts, so the run finds a
    // channel that is full and already closed. While a sender remained, the run would go on
    // waiting for more audio.
    Capture capture = make_capture();
    push(capture.sender, recording);
    { [[maybe_unused]] auto ended = std::move(capture.sender); }  // the capture has stopped
    return *start(setup, capture, std::move(slot), std::move(markers), std::move(dropped)).get();
  }

  std::vector<AudioPipelineRecord> records() const {
    // Returns a copy made under the lock, as the callback may append from the io thread.
    std::lock_guard lock(*records_mutex_);
    return *records_;
  }

  // Destroyed from the bottom up: the record pointers first, then io, then proxy and logs, which
  // are therefore still there while io shuts down.
  LogCapture logs;
  FakeVoiceProxy proxy;
  IoThread io;
  std::shared_ptr<std::vector<AudioPipelineRecord>> records_ = std::make_shared<std::vector<AudioPipelineRecord>>();
  std::shared_ptr<std::mutex> records_mutex_ = std::make_shared<std::mutex>();
};

// Both rows lead to PCM on the wire, one through the codec setting and one through the
// multilingual context, which also shortens the chunks to 40 ms.
struct PcmCase {
  std::string_view name;
  Env env;
  bool multilingual;
  std::uint32_t chunk_ms;
};

TEST_F(StreamingRunTest, PcmStreamingSendsFixedChunksAndTheLastOneInTheFinish) {
  const PcmCase cases[] = {
      {"codec switch", {{"ASR_STREAM_CODEC", "pcm"}}, false, 100},
      {"multilingual", {}, true, 40},
  };
  const auto recording = voiced_recording();
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& c = cases[index];
    SCOPED_TRACE(c.name);
    logs.clear();
    // Written out by hand because it needs finish_to_final_ms, which must turn up both in the
    // result and as f2f in the log. It names no duration, and the log then shows 0ms.
    proxy.script_asr_stream(answering({step::SendText{
        fmt::format(R"({{"type":"final","text":"{}","provider":"p1","finish_to_final_ms":7}})", kStreamText)}}));
    RunSetup setup{.env = c.env};
    setup.context.multilingual = c.multilingual;

    const auto result = run(setup, recording);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (AsrFinalResult{std::string(kStreamText), "p1", std::nullopt, 7, std::nullopt}));

    // The result can be back before the proxy has finished recording the session, so its frames
    // are read after the session's end.
    ASSERT_TRUE(proxy.wait_for_stream_end(index));
    const auto record = proxy.stream(index);
    const auto texts = record.text_frames();
    ASSERT_FALSE(texts.empty());
    // Compared as a whole string, so the order of the keys counts too.
    EXPECT_EQ(texts.front(),
              fmt::format(R"({{"chunk_ms":{},"format":"pcm_s16le","hotwords":["词一"],"sample_rate":16000,"trace_id":"trace-s1","type":"start"}})",
                          c.chunk_ms));
    // Milliseconds times 16 samples times 2 bytes: 100 ms are 3200 bytes and 40 ms are 1280.
    const std::size_t chunk_bytes = c.chunk_ms * 16 * 2;
    // The recording is 33600 bytes. The division drops the remainder: 10 chunks of 3200 leave 1600
    // bytes, and 26 chunks of 1280 leave 320. That rest travels as base64 in the finish message,
    // not as a binary frame.
    const std::size_t full_chunks = kRecordingSamples * 2 / chunk_bytes;
    EXPECT_EQ(record.binary_frame_count(), full_chunks);
    for (const auto& frame : record.frames) {
      if (frame.binary) {
        EXPECT_EQ(frame.payload.size(), chunk_bytes);
      }
    }
    // The text frame right after the start is the finish, since full chunks travel as binary
    // frames.
    const auto finish = nlohmann::json::parse(texts.at(1));
    EXPECT_EQ(finish.at("type"), "finish");
    const auto last = common::base64_decode(finish.at("last_chunk").get<std::string>());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->size(), kRecordingSamples * 2 - full_chunks * chunk_bytes);

    // audio() includes the chunk carried by the finish; without it the count would fall short of
    // the recording.
    const auto sent = samples_of(record.audio());
    ASSERT_EQ(sent.size(), kRecordingSamples);
    EXPECT_GT(testing::correlation(testing::to_i16(recording), sent), 0.99);

    EXPECT_TRUE(logs.contains("[asr-stream] audio codec=pcm_s16le page_ms=0"));
    // text_len counts characters. Each one in this text takes 3 bytes in UTF-8, so 18 bytes give
    // 6.
    EXPECT_TRUE(logs.contains(fmt::format("[asr-stream] final received: text_len={}, provider=p1, duration=0ms, f2f=7ms",
                                          kStreamText.size() / 3)));
    const auto stats = stats_fields(logs);
    EXPECT_EQ(stats.at("primary_path"), "pcm_streaming");
    EXPECT_EQ(stats.at("final_path"), "streaming");
    EXPECT_EQ(stats.at("fallback_path"), "none");
    EXPECT_EQ(stats.at("fallback_reason"), "none");
    // The chunk inside the finish is not counted, so total_audio_ms stays below the 1050 ms of the
    // recording: 10 * 100 = 1000 in the first case and 26 * 40 = 1040 in the second.
    EXPECT_EQ(stats.at("chunk_count"), std::to_string(full_chunks));
    EXPECT_EQ(stats.at("total_audio_ms"), std::to_string(full_chunks * c.chunk_ms));
    EXPECT_EQ(stats.at("final_text_len"), std::to_string(kStreamText.size() / 3));
    EXPECT_NE(stats.at("ws_connect_ms"), "none");
    EXPECT_NE(stats.at("final_ms"), "none");
  }
  EXPECT_TRUE(proxy.requests("POST", "/asr").empty());
  expect_no_recognised_text_logged(logs);
}

TEST_F(StreamingRunTest, OpusFramesOnTheWireMakeOneValidOggStreamOfTheRecording) {
  // Each packet holds 20 ms, so a page of 100 ms completes 5 packets and one of 40 ms completes 2.
  for (const auto& [page_ms, packets_per_page] : {std::pair<std::string, std::size_t>{"100", 5}, {"40", 2}}) {
    SCOPED_TRACE(page_ms);
    logs.clear();
    // The proxy keeps the sessions of the whole test, so the count so far is the index of the next
    // one.
    const std::size_t index = proxy.stream_count();
    proxy.script_asr_stream(FakeVoiceProxy::answering_final(kStreamText, "p1"));
    auto markers = std::make_shared<CaptureMarkers>();
    // An arbitrary count that must come out unchanged in the stats line and in the written record.
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(3);
    const auto recording = voiced_recording();

    const auto result = run(RunSetup{.env = {{"ASR_STREAM_OPUS_PAGE_MS", page_ms}}}, recording, nullptr, markers, dropped);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, kStreamText);

    ASSERT_TRUE(proxy.wait_for_stream_end(index));
    const auto record = proxy.stream(index);
    EXPECT_THAT(record.text_frames().front(), HasSubstr(R"("format":"ogg_opus")"));
    // Every binary frame is made of whole pages, and together with the finish they are one stream.
    for (const auto& frame : record.frames) {
      if (frame.binary) {
        const auto bytes = bytes_of(frame.payload);
        EXPECT_TRUE(testing::read_ogg_pages(bytes).has_value());
      }
    }
    // A page may not be split between frames, and the pages joined in order must also form a
    // single stream, with its start flag on the first page and its end flag on the last.
    const auto stream = bytes_of(record.audio());
    const auto pages = testing::read_ogg_pages(stream);
    ASSERT_TRUE(pages.has_value()) << pages.error();
    ASSERT_GT(pages->size(), 3u);
    EXPECT_TRUE(pages->front().beginning_of_stream);
    EXPECT_TRUE(pages->back().end_of_stream);
    // Skips the two header pages that open an Ogg Opus stream, and the last page, which may hold
    // fewer packets because the audio runs out.
    for (std::size_t i = 2; i + 1 < pages->size(); ++i) {
      EXPECT_EQ(pages->at(i).packets_completed, packets_per_page) << "page " << i;
    }
    const auto decoded = testing::decode_ogg_opus(stream);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->samples.size(), kRecordingSamples);
    // Ogg Opus counts the pre-skip at 48 kHz while these samples are at 16 kHz, hence the division
    // by 3: a pre-skip of 312 would shift the audio by 104 samples.
    const std::ptrdiff_t lag = decoded->pre_skip / 3;
    // Opus is lossy, so the bound is lower than the 0.99 asked of PCM.
    EXPECT_GT(testing::correlation(testing::to_i16(recording), decoded->samples, lag), 0.9);

    EXPECT_TRUE(logs.contains(fmt::format("[asr-stream] audio codec=ogg_opus page_ms={}", page_ms)));
    const auto stats = stats_fields(logs);
    EXPECT_EQ(stats.at("primary_path"), "opus_streaming");
    EXPECT_EQ(stats.at("dropped_frames"), "3");
    EXPECT_EQ(stats.at("preprocessor_source_sr"), "16000");
    EXPECT_EQ(stats.at("preprocessor_target_sr"), "16000");

    // The run writes its timing into the markers it was given, so the caller can read them after
    // the result.
    EXPECT_NE(markers->capture_to_ws_send_ms.load(), 0u);
    EXPECT_THAT(logs.with_prefix("[audio-pipeline] "), ElementsAre(StartsWith("[audio-pipeline] trace=trace-s1 ")));
  }
  const auto written = records();
  // One record for each page size, in the order of the runs. The checks on the first one show that
  // the trace id, the dropped frames and the capture rate reach the record as well as the log.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].trace_id, "trace-s1");
  EXPECT_EQ(written[0].dropped_frames, 3u);
  EXPECT_EQ(written[0].capture_sr, kRate);
  EXPECT_NE(written[0].capture_to_ws_send_ms, 0u);
  EXPECT_NE(written[0].total_blocks_20ms, 0u);
}

TEST_F(StreamingRunTest, RunWithoutMarkersWritesNoAudioPipelineLineOrRecord) {
  const auto result = run(RunSetup{}, voiced_recording());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(logs.with_prefix("[audio-pipeline]").empty());
  EXPECT_TRUE(records().empty());
  // Called just for its own check that the stats line was printed once; that line does not depend
  // on markers.
  stats_fields(logs);
}

// The runtime reaches the run through the orchestrator, which hands both streaming calls on.
TEST_F(StreamingRunTest, TheOrchestratorsStreamingCallsRunTheStreamingRecognition) {
  auto http = http::HttpClient::create(io.executor());
  ASSERT_TRUE(http.has_value());
  proxy.script_asr_stream(answering({step::SendText{
      fmt::format(R"({{"type":"final","text":"{}","provider":"p1","finish_to_final_ms":7}})", kStreamText)}}));
  // The streaming part is a recognition built like those of the other tests, while the
  // orchestrator gets an HTTP client of its own.
  ServiceAsrOrchestrator asr(AsrOrchestratorDependencies{.client = std::move(*http),
                                                         .credentials = nullptr,
                                                         .streaming = recognition(RunSetup{})});
  Capture capture = make_capture();
  push(capture.sender, voiced_recording());
  { [[maybe_unused]] auto ended = std::move(capture.sender); }
  StreamingTranscriptionRequest request{
      .frames = std::move(capture.receiver), .capture_rate = kRate, .base_url = proxy.base_url(), .trace_id = "trace-o1"};
  request.preconnect = asr.begin_streaming_preconnect_with_context(request.base_url, request.trace_id, {}, {});
  // get() blocks until the run is over, so asr outlives the coroutine that was started on it.
  const auto result = asio::co_spawn(io.executor(), asr.run_streaming_transcription_with_context(std::move(request)),
                                     asio::use_future)
                          .get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kStreamText);
  EXPECT_EQ(stats_fields(logs).at("final_path"), "streaming");
}

// The thirteen ways a run gives up streaming, each driven through the real client and fake proxy.
struct ReasonCase {
  // Serves as the trace label and as the fallback_reason expected in the stats line.
  std::string_view reason;
  // One script for each connection, in order. The list is empty for the case whose upgrade is
  // refused, as no session comes about there.
  std::vector<AsrStreamScript> scripts;
  bool silent = false;
  std::string_view base_path = "";   // a path without the stream route refuses the upgrade
  // Holds the audio back until the session is gone. Frames queued beforehand could be sent before
  // the break is noticed, and the case would then end with another reason.
  bool feed_after_session_end = false;
  // Hides the disconnect from the run, so the same closing script ends as no_final instead of
  // disconnected.
  bool swallow_disconnects = false;
  // The value expected in the stats line, not an input. It is false where the run must end without
  // an upload.
  bool fallback_to_batch = true;
  std::string_view error = "";      // the run's error text; empty: the upload's text
  std::string_view upstream_error_code = "none";
  std::string_view log_prefix = "";  // the one line that tells why, when there is one
  // Only the waits a case runs into are short, so that a slow machine fails none of the others.
  StreamingTimings timings{.reconnect_delay = 10ms};
};

TEST_F(StreamingRunTest, EveryFallbackReasonLeadsWhereItShould) {
  const auto ready = FakeVoiceProxy::ready();
  // A case that names timings replaces the whole default member, so its reconnect_delay is again
  // that of StreamingTimings. Two pairs of cases differ in one input: the closing script with and
  // without swallowed disconnects, and a blank final over voiced or silent audio. Blank covers the
  // ideographic space U+3000 as well as blanks and tabs. Hard error codes skip the upload, since
  // the text they produce is the run's own error.
  const ReasonCase cases[] = {
      {.reason = "connect_fail",
       .scripts = {},
       .base_path = "/refused",
       .log_prefix = "[asr-stream] WS connect failed: error_len="},
      {.reason = "ready_timeout",
       .scripts = {{step::ReadFrame{}, step::ReadUntilClosed{}}},
       .log_prefix = "[asr-stream] ready timeout (300ms), fallback",
       .timings = {.ready_timeout = 300ms}},
      {.reason = "ready_error",
       .scripts = {{step::ReadFrame{}, step::SendText{FakeVoiceProxy::error("ERR_ASR_003", kServerMessage)},
                    step::ReadUntilClosed{}}},
       .upstream_error_code = "ERR_ASR_003",
       .log_prefix = "[asr-stream] start error [ERR_ASR_003]: message_len=12, fallback"},
      {.reason = "ready_hard_error",
       .scripts = {{step::ReadFrame{}, step::SendText{FakeVoiceProxy::error("ERR_ASR_007", kServerMessage)},
                    step::ReadUntilClosed{}}},
       .fallback_to_batch = false,
       .error = "[asr-stream] unrecoverable error [ERR_ASR_007] message_len=12",
       .upstream_error_code = "ERR_ASR_007"},
      {.reason = "ready_unexpected_event",
       .scripts = {{step::ReadFrame{}, step::SendText{FakeVoiceProxy::partial(kPartialText, true)}, step::ReadUntilClosed{}}},
       .log_prefix = "[asr-stream] unexpected first event: partial, fallback"},
      {.reason = "send_fail",
       .scripts = {{step::ReadFrame{}, step::SendText{ready}, step::Drop{}}},
       .feed_after_session_end = true,
       .log_prefix = "[asr-stream] ⚠ 推流断开, 继续累积 fallback buffer"},
      {.reason = "disconnected",
       .scripts = {answering({step::Close{1000, std::string(kCloseReason)}})},
       .log_prefix = "[asr-stream] disconnected: reason_len="},
      {.reason = "final_timeout",
       .scripts = {answering({})},
       .log_prefix = "[asr-stream] final timeout (300ms), fallback",
       .timings = {.final_event_timeout = 300ms}},
      {.reason = "no_final",
       .scripts = {answering({step::Close{1000, std::string(kCloseReason)}})},
       .swallow_disconnects = true,
       .log_prefix = "[asr-stream] 未收到 final, fallback"},
      {.reason = "final_error",
       .scripts = {answering({step::SendText{FakeVoiceProxy::error("ERR_ASR_003", kServerMessage)}})},
       .upstream_error_code = "ERR_ASR_003",
       .log_prefix = "[asr-stream] upstream error [ERR_ASR_003]: message_len=12, fallback"},
      {.reason = "final_hard_error",
       .scripts = {answering({step::SendText{FakeVoiceProxy::error("ERR_SEC_001", "denied")}})},
       .fallback_to_batch = false,
       .error = "[asr-stream] unrecoverable error [ERR_SEC_001] message_len=6",
       .upstream_error_code = "ERR_SEC_001"},
      {.reason = "streaming_empty_text",
       .scripts = {answering({step::SendText{final_message(" \u3000\t")}})},
       .log_prefix = "[asr-stream] final empty text → fallback streaming_empty_text"},
      {.reason = "streaming_empty_text_silent",
       .scripts = {answering({step::SendText{final_message("  ")}})},
       .silent = true,
       .fallback_to_batch = false,
       .error = "[asr-stream] silent empty final [ERR_ASR_002] buffer_kb=32 skip batch retry",
       .log_prefix =
           "[asr-stream] final empty text + local voice precheck silent → skip batch retry [ERR_ASR_002]"},
  };
  // The refused base path still needs a working upload route, because this case fails at the
  // stream's upgrade alone and then uploads under the same base path.
  proxy.reply("POST", "/refused/asr",
              {FakeReply::json(fmt::format(R"({{"text":"{}","provider":"fake"}})", kUploadText))});

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason));
    logs.clear();
    // Sessions and uploads add up over the cases, so each case is judged by the difference from
    // these counts.
    const std::size_t streams_before = proxy.stream_count();
    const std::string upload_path = fmt::format("{}/asr", c.base_path);
    const std::size_t uploads_before = proxy.requests("POST", upload_path).size();
    if (!c.scripts.empty()) {
      proxy.script_asr_streams(c.scripts);
    }
    RunSetup setup{.timings = c.timings};
    setup.base_path = std::string(c.base_path);
    setup.swallow_disconnects = c.swallow_disconnects;
    const auto recording = c.silent ? silent_recording() : voiced_recording();

    AsrResult result;
    // The early connect opens the session and the script drops it right after the ready message.
    // Just then does the capture begin, so the first audio sent meets a dead session.
    if (c.feed_after_session_end) {
      Capture capture = make_capture();
      auto sender = std::move(capture.sender);
      auto pending_run = start(setup, capture);
      ASSERT_TRUE(proxy.wait_for_stream_end(streams_before));
      // The proxy's view of the end is not enough. The client must have noticed it too, and its
      // last log line is the sign of that.
      ASSERT_TRUE(talvoro::testing::eventually(
          [&] { return logs.contains("[asr-stream-client] background task 结束"); }));
      push(sender, recording);
      { [[maybe_unused]] auto ended = std::move(sender); }
      result = *pending_run.get();
    } else {
      result = run(setup, recording);
    }

    // An empty expected error means that the upload has to deliver the text; otherwise the run
    // must fail with exactly this error and upload nothing.
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->text, kUploadText);
      EXPECT_EQ(result->provider, "fake");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }

    const auto uploads = proxy.requests("POST", upload_path);
    ASSERT_EQ(uploads.size() - uploads_before, c.error.empty() ? 1u : 0u);
    if (c.error.empty()) {
      // One upload of the whole recording, marked as the automatic retry.
      const auto body = nlohmann::json::parse(uploads.back().body);
      EXPECT_EQ(body.at("retry_source"), "auto_fallback");
      EXPECT_EQ(body.at("provider"), "doubao_flash_http");
      EXPECT_EQ(body.at("is_retry"), true);
      EXPECT_EQ(body.at("trace_id"), "trace-s1");
      // The upload is Ogg Opus here, so its samples are counted after decoding. The count shows
      // that no audio is lost, whether the stream failed at the start or after the finish.
      EXPECT_EQ(uploaded_samples(uploads.back()).size(), kRecordingSamples);
      // 16800 samples are 33600 bytes; divided by 1024 and rounded down that is 32. The silent
      // case reports the same figure as buffer_kb.
      EXPECT_TRUE(logs.contains("[asr-stream] ⚠ 流式失败, fallback HTTP POST (32KB PCM, trace_id=trace-s1)"));
    }

    const auto stats = stats_fields(logs);
    EXPECT_EQ(stats.at("fallback_reason"), c.reason);
    EXPECT_EQ(stats.at("fallback_to_batch"), c.fallback_to_batch ? "true" : "false");
    EXPECT_EQ(stats.at("final_path"), c.error.empty() ? "opus_http" : "failed");
    EXPECT_EQ(stats.at("fallback_path"), c.error.empty() ? "opus_http" : "none");
    EXPECT_EQ(stats.at("upstream_error_code"), c.upstream_error_code);
    if (!c.log_prefix.empty()) {
      // Counted rather than just looked for, so that a cause reported twice also fails.
      EXPECT_EQ(logs.with_prefix(c.log_prefix).size(), 1u);
    }
    // A refused upgrade is no stream for the proxy, so the attempts show up as plain GET requests:
    // the early connect, then one more try by the run before it turns to the upload.
    if (c.reason == "connect_fail") {
      EXPECT_EQ(proxy.stream_count(), streams_before);
      EXPECT_EQ(proxy.requests("GET", "/refused/asr/stream").size(), 2u);  // preconnect and one reconnect
      EXPECT_EQ(logs.with_prefix("[asr-stream] connect failed (error_len=").size(), 1u);
    }
  }
  expect_no_recognised_text_logged(logs);
}

TEST_F(StreamingRunTest, MidStreamBreakUploadsEverythingOnceWhatTheStreamCarriedIncluded) {
  // The service takes three audio frames after its ready message and then drops the connection.
  // The codec is set to PCM so that the streamed samples can be compared exactly with the uploaded
  // ones.
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadFrames{3}, step::Drop{}});
  const RunSetup setup{.env = {{"ASR_STREAM_CODEC", "pcm"}}};
  // 50400 samples, or 3.15 s. The first half alone makes 15 full chunks of 100 ms, more than the
  // three the script waits for, so the drop is certain to be reached.
  const auto recording = voiced_recording(3 * kRecordingSamples);
  const std::size_t half = recording.size() / 2;

  Capture capture = make_capture();
  auto sender = std::move(capture.sender);
  auto pending_run = start(setup, capture);
  push(sender, std::span(recording).first(half));
  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  // The second half is pushed when the client is known to have stopped, so that part can reach the
  // upload just through the buffer the run keeps filling.
  ASSERT_TRUE(talvoro::testing::eventually([&] { return logs.contains("[asr-stream-client] background task 结束"); }));
  push(sender, std::span(recording).subspan(half));
  { [[maybe_unused]] auto ended = std::move(sender); }
  const auto result = *pending_run.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kUploadText);

  const auto uploads = proxy.requests("POST", "/asr");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(uploads[0].body).at("format"), "pcm_16000_mono");  // the codec switch holds
  const auto uploaded = uploaded_samples(uploads[0]);
  ASSERT_EQ(uploaded.size(), recording.size());
  const auto streamed = samples_of(proxy.stream(0).audio());
  // Guards the comparison below, which an empty stream would pass without comparing a sample.
  ASSERT_FALSE(streamed.empty());
  // The upload must start with the very samples the stream had carried. Together with the equal
  // total length this shows that nothing was skipped or added at the break.
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), uploaded.begin()));
  // More frames follow after the break, yet the warning is not repeated for them.
  EXPECT_EQ(logs.with_prefix("[asr-stream] ⚠ 推流断开").size(), 1u);
  const auto stats = stats_fields(logs);
  EXPECT_EQ(stats.at("fallback_reason"), "send_fail");
  EXPECT_EQ(stats.at("final_path"), "pcm_http");
  EXPECT_EQ(stats.at("fallback_path"), "pcm_http");
}

TEST_F(StreamingRunTest, ProviderScopedReadyFailureReconnectsOnceAndNeverUploads) {
  // The ready timeout is short because the first run has to sit through it; the context ties the
  // run to one provider.
  const RunSetup setup{.timings = {.reconnect_delay = 10ms, .ready_timeout = 500ms},
                       .context = AsrRequestContext{.language = "ja", .multilingual = true, .provider_scoped = true}};

  proxy.script_asr_streams({{step::ReadFrame{}, step::ReadUntilClosed{}}});
  const auto refused = run(setup, voiced_recording());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "[asr-stream] provider-scoped stream failed; cross-provider fallback disabled [ERR_ASR_009]");
  // Waits for the second connection to be registered before the exact count is checked, since the
  // run can return first.
  EXPECT_TRUE(proxy.wait_for_streams(2));
  EXPECT_EQ(proxy.stream_count(), 2u);
  EXPECT_TRUE(proxy.requests("POST", "/asr").empty());
  EXPECT_TRUE(logs.contains("[asr-stream] provider-scoped ready failed; reconnect same provider once trace=trace-s1"));
  // Two connections were made, but the timeout is reported a single time, and the stats keep
  // ready_timeout as the reason.
  EXPECT_EQ(logs.with_prefix("[asr-stream] ready timeout (500ms), fallback").size(), 1u);
  auto stats = stats_fields(logs);
  EXPECT_EQ(stats.at("fallback_reason"), "ready_timeout");
  EXPECT_EQ(stats.at("fallback_to_batch"), "false");
  EXPECT_EQ(stats.at("fallback_path"), "none");
  EXPECT_EQ(stats.at("final_path"), "failed");

  // The same provider answering on the second connection carries the recording.
  logs.clear();
  // The first session stays silent after the start message and the second one answers, so the
  // recovery has to come from the reconnect.
  proxy.script_asr_streams({{step::ReadFrame{}, step::ReadUntilClosed{}}, FakeVoiceProxy::answering_final(kStreamText)});
  const auto recovered = run(setup, voiced_recording());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(recovered->text, kStreamText);
  // Two sessions from the refused run and two from this one.
  EXPECT_EQ(proxy.stream_count(), 4u);
  stats = stats_fields(logs);
  EXPECT_EQ(stats.at("final_path"), "streaming");
  // A failure that the reconnect made good leaves no trace in the stats: the run counts as an
  // ordinary stream.
  EXPECT_EQ(stats.at("fallback_reason"), "none");
}

TEST_F(StreamingRunTest, WithoutProviderScopeAReadyTimeoutUploadsWithoutReconnecting) {
  // The same silent service as in the provider-scoped test. Here the single connection is given up
  // at once and the upload supplies the text.
  proxy.script_asr_stream({step::ReadFrame{}, step::ReadUntilClosed{}});
  const auto result = run(RunSetup{.timings = {.ready_timeout = 200ms}}, voiced_recording());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kUploadText);
  EXPECT_EQ(proxy.stream_count(), 1u);
  EXPECT_TRUE(logs.contains("[asr-stream] ready timeout (200ms), fallback"));
  EXPECT_TRUE(logs.with_prefix("[asr-stream] provider-scoped").empty());
}

TEST_F(StreamingRunTest, PartialsKeepTheFinalWaitAliveAndSilenceEndsIt) {
  const RunSetup setup{.timings = {.final_event_timeout = 500ms}};
  // The final comes about a second after the finish, twice the allowed 500 ms. It is still
  // accepted because the wait starts afresh with each partial, and those are 100 ms apart.
  proxy.script_asr_stream(answering(partials_then_final(10)));  // a second of partials

  const auto kept = run(setup, voiced_recording());
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->text, kStreamText);
  auto stats = stats_fields(logs);
  EXPECT_EQ(stats.at("partial_count"), "10");
  EXPECT_NE(stats.at("first_partial_ms"), "none");
  EXPECT_TRUE(proxy.requests("POST", "/asr").empty());

  // Cleared because stats_fields accepts one stats line and the first run has already printed its
  // own.
  logs.clear();
  // A single partial and then nothing: it restarts the wait once, after which the 500 ms run out.
  proxy.script_asr_stream(answering({step::SendText{FakeVoiceProxy::partial(kPartialText, false)}}));
  const auto timed_out = run(setup, voiced_recording());
  ASSERT_TRUE(timed_out.has_value()) << timed_out.error();
  EXPECT_EQ(timed_out->text, kUploadText);
  EXPECT_TRUE(logs.contains("[asr-stream] final timeout (500ms), fallback"));
  stats = stats_fields(logs);
  EXPECT_EQ(stats.at("fallback_reason"), "final_timeout");
  EXPECT_EQ(stats.at("partial_count"), "1");
  expect_no_recognised_text_logged(logs);
}

// Partials may keep each wait alive, but not the final wait as a whole: past its overall limit the run
// uploads the recording as for a missing final, and the final that comes later is never read.
TEST_F(StreamingRunTest, EndlessPartialsEndTheFinalWaitAtItsOverallLimit) {
  // With a partial every 100 ms the wait of 500 ms for a single event does not run out, so it is
  // the overall limit of 800 ms that ends this run. The log tells the two apart by the words
  // "since the finish".
  const RunSetup setup{.timings = {.final_event_timeout = 500ms, .final_wait_limit = 800ms}};
  proxy.script_asr_stream(answering(partials_then_final(40)));  // four seconds of partials

  const auto result = run(setup, voiced_recording());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kUploadText);
  EXPECT_TRUE(logs.contains("[asr-stream] final timeout (800ms since the finish), fallback"));
  const auto stats = stats_fields(logs);
  EXPECT_EQ(stats.at("fallback_reason"), "final_timeout");
  EXPECT_EQ(stats.at("fallback_to_batch"), "true");
  EXPECT_EQ(stats.at("final_ms"), "none");
  // Around 8 partials fit into 800 ms. The bound is loose so that a slow machine does not matter,
  // and it still proves that the run stopped before the script did.
  EXPECT_LT(std::stoi(stats.at("partial_count")), 40);
  EXPECT_EQ(proxy.requests("POST", "/asr").size(), 1u);
}

TEST_F(StreamingRunTest, StablePartialSlotKeepsTheLatestStableNonBlankText) {
  // Stable, unstable and blank partials arrive both before and after the finish. An unstable or a
  // blank one must not replace the stable text already held, while a later stable one must.
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()},
                           step::SendText{FakeVoiceProxy::partial("稳定一", true)},
                           step::SendText{FakeVoiceProxy::partial("不稳", false)},
                           step::SendText{FakeVoiceProxy::partial(" \u3000", true)}, step::ReadUntilFinish{},
                           step::SendText{FakeVoiceProxy::partial("稳定二 ", true)},
                           step::SendText{FakeVoiceProxy::partial("又不稳", false)},
                           step::SendText{FakeVoiceProxy::partial("\t", true)},
                           step::SendText{final_message(kStreamText)}, step::ReadUntilClosed{}});
  auto slot = std::make_shared<StablePartialSlot>();
  const auto result = run(RunSetup{}, voiced_recording(), slot);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(slot->get(), "稳定二 ");  // untrimmed
  // Every partial counts, whatever became of it in the slot: three before the finish and three
  // after it.
  EXPECT_EQ(stats_fields(logs).at("partial_count"), "6");
}

TEST_F(StreamingRunTest, StablePartialsDuringStreamingReachTheSlot) {
  // No stable partial follows the finish, so the text in the slot can just stem from the time when
  // audio was still being sent. The unstable and the blank one after it leave it in place.
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()},
                           step::SendText{FakeVoiceProxy::partial("稳定一", true)},
                           step::SendText{FakeVoiceProxy::partial("不稳", false)},
                           step::SendText{FakeVoiceProxy::partial(" \u3000", true)}, step::ReadUntilFinish{},
                           step::SendText{final_message(kStreamText)}, step::ReadUntilClosed{}});
  auto slot = std::make_shared<StablePartialSlot>();
  const auto result = run(RunSetup{}, voiced_recording(), slot);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(slot->get(), "稳定一");
}

TEST_F(StreamingRunTest, AbortedPreconnectClosesItsSessionAndTheRunConnectsAgain) {
  // Aborted after its connection stood: the session is closed with the cancel message.
  auto recognizer = recognition(RunSetup{});
  auto early = recognizer->begin_streaming_preconnect_with_context(proxy.base_url(), "trace-a", {}, {});
  // The abort has to meet a standing connection. Without this wait it could cancel the connect
  // itself, and the proxy might have no session to look at.
  ASSERT_TRUE(talvoro::testing::eventually(
      [&] { return !logs.with_prefix("[asr-stream] preconnect ready ms=").empty(); }));
  early->abort();
  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  // Exactly two messages: the start sent on connecting and the cancel sent by the abort, with no
  // finish in between.
  EXPECT_THAT(proxy.stream(0).text_frames(), ElementsAre(HasSubstr(R"("type":"start")"), R"({"type":"cancel"})"));
  early.reset();

  // A run handed an aborted preconnect reports it and connects on its own.
  logs.clear();
  // Aborted at once this time, so the task ends before it has a connection to hand over, and
  // joining it gives the cancellation error.
  auto aborted = recognizer->begin_streaming_preconnect_with_context(proxy.base_url(), "trace-s1", {}, {});
  aborted->abort();
  Capture capture = make_capture();
  push(capture.sender, voiced_recording());
  { [[maybe_unused]] auto ended = std::move(capture.sender); }
  StreamingTranscriptionRequest request{.frames = std::move(capture.receiver),
                                        .capture_rate = kRate,
                                        .base_url = proxy.base_url(),
                                        .trace_id = "trace-s1",
                                        .preconnect = std::move(aborted)};
  const auto result =
      *asio::co_spawn(io.executor(), running(recognizer, std::move(request)), asio::use_future).get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The log states just the length of the error, 39 characters here. It is worked out from the
  // expected text, so the check also ties the line to the cancelled=true wording.
  EXPECT_TRUE(logs.contains(fmt::format(
      "[asr-stream] connect failed (error_len={}); reconnect once before batch trace=trace-s1",
      std::string_view("preconnect task aborted: cancelled=true").size())));
  EXPECT_TRUE(logs.contains("[asr-stream] reconnect ok trace=trace-s1"));
}

}  // namespace
}  // namespace talvoro::core
