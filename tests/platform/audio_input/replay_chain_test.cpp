#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "core/audio_preprocessor/audio_preprocessor.hpp"
#include "core/opus_codec/ogg_opus_stream_encoder.hpp"
#include "platform/audio_input/replay_host.hpp"
#include "platform/macos/audio/macos_audio_capture.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_environment.hpp"
#include "support/ogg_opus_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/test_audio.hpp"

namespace talvoro::platform {
namespace {

using testing::eventually;

std::size_t wav_frames(const std::filesystem::path& path, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return 0;
  }
  sf_close(file);
  if (rate != nullptr) {
    *rate = info.samplerate;
  }
  return static_cast<std::size_t>(info.frames);
}

// A capture with the front that runs it: the front answers when its capture has let go of the
// session's channels, which the test waits for before the context awaiting them goes.
struct ReplayCapture {
  std::shared_ptr<macos::MacosAudioCapture> front;
  core::AudioSession session;

  bool released() {
    front->end_captures();
    return front->captures_released_by(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
};

ReplayCapture start_replay(const std::filesystem::path& source) {
  auto host = audio_input::make_replay_host(source.string());
  EXPECT_TRUE(host.has_value()) << host.error();
  auto front = macos::MacosAudioCapture::with_app_handle(std::nullopt, *host, {false, {}});
  auto answer = front->start_capture_async(kCaptureFrameQueueCapacity, std::nullopt);
  std::optional<CaptureStartResult> result;
  EXPECT_TRUE(eventually([&] {
    result = answer.try_receive();
    return result.has_value();
  }));
  EXPECT_TRUE(result && result->has_value());
  return ReplayCapture{std::move(front), std::move(**result)};
}

// A spoken sentence goes through the whole audio road as a user's voice would: replay device, capture
// front, preprocessor, streaming Opus encoder; the Ogg Opus stream that comes out must satisfy the
// standard tools.
TEST(ReplayChain, SpokenWavBecomesOneOggOpusStreamThatOpusToolsAccept) {
  testing::TempDir dir;
  const auto speech = dir.path() / "speech.wav";
  const auto made = testing::run_tool("/usr/bin/espeak-ng", {"-w", speech.string(), "open the window and type hello"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  int speech_rate = 0;
  const std::size_t speech_frames = wav_frames(speech, &speech_rate);
  ASSERT_GT(speech_frames, 0u);

  auto capture = start_replay(speech);
  auto& session = capture.session;
  EXPECT_EQ(session.sample_rate, static_cast<std::uint32_t>(speech_rate));

  boost::asio::io_context io;
  // Forwards the capture's frames to the preprocessor and stops the capture once the whole sentence
  // has been played (the replay device goes on with silence, as a microphone would).
  auto forwarded = common::make_channel<core::AudioFrame>(kCaptureFrameQueueCapacity);
  auto chunks = core::spawn_audio_preprocessor_with_chunk_ms(io.get_executor(), std::move(forwarded.receiver),
                                                             session.sample_rate, session.dropped_frames,
                                                             session.markers, 100, testing::fake_environment({}));
  // The sender is a parameter, so it lives in the coroutine frame and ends the preprocessor's input
  // when the coroutine ends.
  auto forward = [&session, speech_frames](
                     common::ChannelSender<core::AudioFrame> sender) -> boost::asio::awaitable<void> {
    std::size_t played = 0;
    while (auto frame = co_await session.frames.receive()) {
      played += frame->size();
      if (played >= speech_frames) {
        session.stop->store(true);
      }
      (void)co_await sender.send(std::move(*frame));
    }
  };
  auto encoder = core::opus_codec::OggOpusStreamEncoder::create(100);
  ASSERT_TRUE(encoder.has_value());
  std::vector<std::uint8_t> stream;
  std::size_t fed_samples = 0;
  bool failed = false;
  auto encode = [&]() -> boost::asio::awaitable<void> {
    while (auto chunk = co_await chunks.receive()) {
      fed_samples += chunk->pcm.size() / 2;
      auto bytes = encoder->feed_pcm_i16le(chunk->pcm);
      failed |= !bytes;
      if (bytes) {
        stream.insert(stream.end(), bytes->begin(), bytes->end());
      }
      if (chunk->is_last) {
        auto rest = encoder->finish();
        failed |= !rest;
        if (rest) {
          stream.insert(stream.end(), rest->begin(), rest->end());
        }
      }
    }
  };
  boost::asio::co_spawn(io, forward(std::move(forwarded.sender)), boost::asio::detached);
  boost::asio::co_spawn(io, encode(), boost::asio::detached);
  io.run();
  // The capture thread's last post into `io` may still be under way after the frames have ended.
  ASSERT_TRUE(capture.released());
  ASSERT_FALSE(failed);
  ASSERT_TRUE(encoder->finished());

  const std::uint64_t lookahead = encoder->lookahead();
  const auto decoded = testing::decode_ogg_opus(stream);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->pre_skip, 3 * lookahead);
  EXPECT_EQ(decoded->final_granule, 3 * (lookahead + fed_samples));
  // 400 ms lead, the sentence at 16 kHz, 200 ms tail.
  const std::size_t expected = 6400 + speech_frames * 16000 / static_cast<std::size_t>(speech_rate) + 3200;
  EXPECT_NEAR(static_cast<double>(fed_samples), static_cast<double>(expected), 16000 * 0.1);
  EXPECT_GT(session.markers->voiced_blocks_20ms.load(), 10u);

  const auto ogg = dir.path() / "speech.opus";
  std::ofstream(ogg, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                             static_cast<std::streamsize>(stream.size()));
  const auto info = testing::run_tool("/usr/bin/opusinfo", {ogg.string()});
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_TRUE(info.output.contains("Pre-skip: " + std::to_string(3 * lookahead))) << info.output;
  EXPECT_FALSE(info.output.contains("WARNING")) << info.output;

  const auto pcm = dir.path() / "decoded.wav";
  const auto dec = testing::run_tool("/usr/bin/opusdec", {"--rate", "16000", ogg.string(), pcm.string()});
  ASSERT_EQ(dec.exit_code, 0) << dec.output;
  EXPECT_EQ(wav_frames(pcm), fed_samples) << "the player trims the pre-skip and the end by the granules";
}

TEST(ReplayHost, PlaysTheFileAtItsOwnRateAndChannels) {
  testing::TempDir dir;
  const auto stereo = dir.path() / "stereo.wav";
  std::vector<float> interleaved;
  for (int i = 0; i < 441; ++i) {
    interleaved.push_back(0.5f);
    interleaved.push_back(-0.25f);
  }
  testing::write_wav(stereo, interleaved, 44100, 2);
  auto capture = start_replay(stereo);
  auto& session = capture.session;
  EXPECT_EQ(session.sample_rate, 44100u);
  std::optional<core::AudioFrame> frame;
  ASSERT_TRUE(eventually([&] {
    frame = session.frames.try_receive();
    return frame.has_value();
  }));
  ASSERT_EQ(frame->size(), 441u);  // 10 ms blocks
  EXPECT_NEAR((*frame)[0], 0.125f, 1e-3);
  EXPECT_EQ(session.markers->capture_fmt.load(), core::CaptureFormat::I16);
  session.stop->store(true);
}

TEST(ReplayHost, UnreadableSourceMeansNoMicrophone) {
  auto host = audio_input::default_audio_host(
      testing::fake_environment({{std::string(audio_input::kReplayInputVariable), "/nonexistent/missing.wav"}}));
  EXPECT_EQ(host->default_input_device(), nullptr);
  EXPECT_TRUE(host->devices().empty());
  EXPECT_FALSE(audio_input::make_replay_host("generated:noise").has_value());
  auto generated = audio_input::make_replay_host("generated:speech");
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ((*generated)->default_input_device()->default_input_config()->sample_rate, 48000u);
}

// The real microphone layer on whatever this machine has: on a machine without a sound card the
// capture answers with the no-device text (naming why when the sound system did not start), promptly,
// instead of crashing or hanging.
TEST(PortAudioHost, CaptureOnThisMachineAnswersPromptly) {
  auto host = audio_input::default_audio_host(testing::fake_environment({}));
  const bool has_microphone = host->default_input_device() != nullptr;
  auto front = macos::MacosAudioCapture::with_app_handle(std::nullopt, host, {false, {}});
  auto answer = front->start_capture_async(64, std::nullopt);
  std::optional<CaptureStartResult> result;
  ASSERT_TRUE(eventually([&] {
    result = answer.try_receive();
    return result.has_value();
  }));
  if (!has_microphone) {
    ASSERT_FALSE(result->has_value());
    // A sound system that did not start says why.
    const auto ready = host->ready();
    EXPECT_EQ(result->error(), ready ? std::string("[coreaudio] 未找到麦克风设备")
                                     : "[coreaudio] 未找到麦克风设备: " + ready.error());
  } else if (result->has_value()) {
    (*result)->stop->store(true);
  }
}

}  // namespace
}  // namespace talvoro::platform
